/*
 * Supplies test DNS-SD backends: one that browses and resolves nothing, and one that accepts
 * announcements without publishing them. The second keeps the newest TXT bytes, whether they came
 * from announce() or from a later setTxt() on the handle it returned. txt() parses those bytes
 * into key-value pairs under the same lock that store() takes.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/dnssd.h"

namespace quillon {

// A DNS-SD backend that finds nothing; tests derive what they need of announcements from it.
class QuietDnsSd : public DnsSd {
  public:
    std::unique_ptr<DnsSdBrowse> browse(const std::string&,
                                        std::function<void(const DnsSdService&)>,
                                        std::function<void(const DnsSdService&)>,
                                        std::function<void(const std::string&)>) override {
        // No browse handle is returned, so nothing is ever found.
        return nullptr;
    }
    void resolve(const DnsSdService&, std::function<void(const DnsSdResolved*)> done) override {
        // The resolve callback runs at once, inside this call, with no result.
        done(nullptr);
    }
};

// Announces nothing; keeps the newest TXT record so a test can read what would be announced.
class RecordingDnsSd : public QuietDnsSd {
  public:
    std::unique_ptr<DnsSdAnnouncement> announce(const DnsSdService&, uint16_t,
                                                std::vector<uint8_t> txt,
                                                std::function<void(const std::string&)>) override {
        store(std::move(txt));
        // The handle holds a reference to this backend, so the backend must outlive every
        // announcement it returns.
        return std::make_unique<Announcement>(*this);
    }

    // The newest TXT record's entries: "ch" → "2".
    std::map<std::string, std::string> txt() const {
        std::lock_guard hold(lock_);
        std::map<std::string, std::string> entries;
        // Each entry is a length byte followed by that many bytes. For {4,'c','h','=','2'}: length
        // 4, entry "ch=2", key "ch", value "2", and `at` moves to 5, the end.
        for (size_t at = 0; at < txt_.size();) {
            const size_t length = txt_[at];
            const std::string entry(txt_.begin() + long(at + 1),
                                    txt_.begin() + long(at + 1 + length));
            const size_t equals = entry.find('=');
            // An entry without '=' maps to an empty value, and a repeated key keeps its last
            // value.
            entries[entry.substr(0, equals)] =
                equals == std::string::npos ? "" : entry.substr(equals + 1);
            at += 1 + length;
        }
        return entries;
    }

  private:
    struct Announcement : DnsSdAnnouncement {
        explicit Announcement(RecordingDnsSd& owner) : owner(owner) {}
        // Updates to the announced TXT record land in the same store, so txt() always shows the
        // newest record.
        void setTxt(std::vector<uint8_t> txt) override { owner.store(std::move(txt)); }
        RecordingDnsSd& owner;
    };

    void store(std::vector<uint8_t> txt) {
        std::lock_guard hold(lock_);
        txt_ = std::move(txt);
    }

    // Mutable so the const txt() can lock it.
    mutable std::mutex lock_;
    std::vector<uint8_t> txt_;
};

}  // namespace quillon
