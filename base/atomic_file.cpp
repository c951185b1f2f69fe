/*
 * File helpers: reading a whole file or descriptor up to a size limit, renaming a damaged file
 * under a timestamped name that never overwrites, and replacing a file's content through a
 * temporary file, fsync and rename. The Fd holder closes each descriptor it owns on every return
 * path.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace quillon {

namespace {

// Setting fd to -1 takes the descriptor back, so it is not closed twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno at the moment it is called, so it must come right after the failing call.
std::string reason(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            // Interrupted writes retry; partial writes continue from where they stopped.
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* error,
                                         size_t maxBytes) {
    Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    return readWholeDescriptor(in.fd, error, maxBytes);
}

std::optional<std::string> readWholeDescriptor(int fd, int* error, size_t maxBytes) {
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = errno;
            return std::nullopt;
        }
        // An empty file gives an empty string, not nothing.
        if (n == 0) return content;
        // Checked before appending, so content never exceeds maxBytes: with a limit of 10,000, the
        // second full 8,192-byte chunk makes 16,384 and fails with EFBIG.
        if (content.size() + size_t(n) > maxBytes) {
            if (error) *error = EFBIG;
            return std::nullopt;
        }
        content.append(chunk, size_t(n));
    }
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = file.string() + ".bad-" + stamp;
    // Two damaged files within one second still get a name each.
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        // RENAME_NOREPLACE fails with EEXIST when the name is taken, which moves on to the next
        // suffix; any other error stops. After base through base-100 are all taken, nothing is
        // returned.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return std::filesystem::path(aside);
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> replaceFileAtomically(const std::filesystem::path& file,
                                                 std::string_view content) {
    // A bare file name has no parent, so the temporary file goes in the current directory.
    const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
    std::string temp = (dir / (file.filename().string() + ".XXXXXX")).string();
    Fd out{::mkostemp(temp.data(), O_CLOEXEC)};  // mode 0600
    if (out.fd < 0) return reason("creating a temporary file");

    const bool written = writeAll(out.fd, content) && ::fsync(out.fd) == 0;
    std::optional<std::string> failure;
    // The reason is built before close, which could change errno.
    if (!written) failure = reason("writing");
    const int closed = ::close(out.fd);
    out.fd = -1;
    // Only the first failure is kept.
    if (!failure && closed != 0) failure = reason("closing");
    if (!failure && ::rename(temp.c_str(), file.c_str()) != 0) failure = reason("renaming");
    if (failure) {
        ::unlink(temp.c_str());
        return failure;
    }
    // The rename itself is durable only once the directory is synced.
    Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // A failed directory sync is ignored: the rename has happened, so success is still returned.
    if (d.fd >= 0) ::fsync(d.fd);
    return std::nullopt;
}

}  // namespace quillon
