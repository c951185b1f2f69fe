/*
 * Tests a pool that hands out reference-counted pixel buffers. A buffer whose last reference is
 * dropped goes back to the pool and is drawn again with its planes untouched and its attachments
 * reset. A buffer can also outlive the pool that made it. A parameterised table checks each
 * format's plane sizes, row padding and alignment, and two threaded tests check that reference
 * counting and the final release hold up across threads.
 */
#include "base/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quillon {
namespace {

// Dropping the only reference returns the buffer to the pool, so the next draw reuses the same
// object and plane memory. The attachments set beforehand must come back as default ones.
TEST(PixelBufferPool, RecyclesAReleasedBufferWithoutAllocating) {
    auto pool = PixelBufferPool::make(64, 48, PixelFormat::nv12);
    PixelBufferRef first = pool->draw();
    PixelBuffer* buffer = first.get();
    const uint8_t* luma = first->plane(0).data;
    first->attachments = {1, 1, 1, true};
    first = {};

    PixelBufferRef again = pool->draw();
    EXPECT_EQ(again.get(), buffer);
    EXPECT_EQ(again->plane(0).data, luma);
    EXPECT_EQ(again->attachments, ColorAttachments{});
    // While it is out, the pool makes another.
    PixelBufferRef second = pool->draw();
    EXPECT_NE(second.get(), buffer);
}

// The pool is reset while two references are out; the planes must stay writable and shared between
// the copies until the last one goes.
TEST(PixelBufferPool, BufferOutlivesItsPool) {
    auto pool = PixelBufferPool::make(33, 17, PixelFormat::nv12);
    PixelBufferRef buffer = pool->draw();
    PixelBufferRef copy = buffer;
    pool.reset();
    for (int i = 0; i < buffer->planeCount(); ++i) {
        const Plane& plane = buffer->plane(i);
        std::memset(plane.data, 0x5A, plane.bytesPerRow * plane.height);
    }
    buffer = {};
    EXPECT_EQ(copy->plane(0).data[0], 0x5A);
    copy = {};  // the last reference frees the buffer and the pool's free list
}

// make gives an empty pool for a zero or negative side, a side above kMaxSide, or a row alignment
// of 48, while kMaxSide itself is accepted; the layout table below accepts alignments of 16, 64
// and 256.
TEST(PixelBufferPool, RefusesImpossibleSizes) {
    EXPECT_FALSE(PixelBufferPool::make(0, 10, PixelFormat::nv12));
    EXPECT_FALSE(PixelBufferPool::make(10, -1, PixelFormat::bgra));
    EXPECT_FALSE(PixelBufferPool::make(PixelBufferPool::kMaxSide + 1, 10, PixelFormat::uyvy));
    EXPECT_FALSE(PixelBufferPool::make(10, 10, PixelFormat::nv12, 48));
    EXPECT_TRUE(PixelBufferPool::make(PixelBufferPool::kMaxSide, 2, PixelFormat::nv12));
}

// Expected planes in order, with rowBytes being what a row's pixels take before padding. For NV12
// at 7×5, the second plane is (7+1)/2 = 4 wide and (5+1)/2 = 3 high, with 8 bytes per row, two per
// column.
struct LayoutCase {
    std::string name;
    PixelFormat format;
    int width, height;
    size_t rowAlignment;
    std::vector<Plane> planes;  // data and bytesPerRow are checked apart
};
// Lets GoogleTest name a case in failure output by its name alone.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PlaneLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PlaneLayout, PlanesCoverOddSizesOnAlignedRows) {
    const LayoutCase& c = GetParam();
    auto pool = PixelBufferPool::make(c.width, c.height, c.format, c.rowAlignment);
    ASSERT_TRUE(pool);
    PixelBufferRef buffer = pool->draw();
    EXPECT_EQ(buffer->width(), c.width);
    EXPECT_EQ(buffer->height(), c.height);
    ASSERT_EQ(buffer->planeCount(), int(c.planes.size()));
    for (size_t i = 0; i < c.planes.size(); ++i) {
        const Plane& plane = buffer->plane(int(i));
        EXPECT_EQ(plane.width, c.planes[i].width) << i;
        EXPECT_EQ(plane.height, c.planes[i].height) << i;
        EXPECT_EQ(plane.rowBytes, c.planes[i].rowBytes) << i;
        // The stride may pad a row but never cut it, and both the stride and each plane's start
        // sit on the requested alignment.
        EXPECT_GE(plane.bytesPerRow, size_t(plane.rowBytes)) << i;
        EXPECT_EQ(plane.bytesPerRow % c.rowAlignment, 0u) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.data) % c.rowAlignment, 0u) << i;
        // Every byte of every row is ours: AddressSanitizer reports a plane that overruns.
        std::memset(plane.data, int(i) + 1, plane.bytesPerRow * plane.height);
    }
    // Planes do not overlap: each still holds its own value.
    for (size_t i = 0; i < c.planes.size(); ++i) {
        const Plane& plane = buffer->plane(int(i));
        // Read only after every plane is filled, so a later plane lying over an earlier one would
        // show its value here.
        EXPECT_EQ(plane.data[plane.bytesPerRow * plane.height - 1], i + 1) << i;
        EXPECT_EQ(plane.data[0], i + 1) << i;
    }
}

// Worked values: UYVY at 7 wide rounds up to 4 pixel pairs of 4 bytes, giving 16; BGRA at 65 wide
// needs 260 bytes, so with a 256-byte alignment its stride must be at least 512.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlaneLayout,
    testing::Values(
        LayoutCase{
            "Nv12Odd", PixelFormat::nv12, 7, 5, 64, {{nullptr, 0, 7, 5, 7}, {nullptr, 0, 4, 3, 8}}},
        LayoutCase{"Nv12Even",
                   PixelFormat::nv12,
                   64,
                   2,
                   64,
                   {{nullptr, 0, 64, 2, 64}, {nullptr, 0, 32, 1, 64}}},
        LayoutCase{"Nv12OneByOne",
                   PixelFormat::nv12,
                   1,
                   1,
                   64,
                   {{nullptr, 0, 1, 1, 1}, {nullptr, 0, 1, 1, 2}}},
        LayoutCase{"UyvyOdd", PixelFormat::uyvy, 7, 5, 64, {{nullptr, 0, 7, 5, 16}}},
        LayoutCase{"BgraOdd", PixelFormat::bgra, 7, 5, 64, {{nullptr, 0, 7, 5, 28}}},
        LayoutCase{"BgraWideRows", PixelFormat::bgra, 65, 3, 256, {{nullptr, 0, 65, 3, 260}}},
        LayoutCase{"Nv12SmallAlignment",
                   PixelFormat::nv12,
                   9,
                   9,
                   16,
                   {{nullptr, 0, 9, 9, 9}, {nullptr, 0, 5, 5, 10}}}),
    [](const auto& info) { return info.param.name; });

// Eight threads each copy, move and assign the reference 20000 times. A count that lost an update
// would return the buffer to the pool early, never, or twice.
TEST(PixelBufferRef, CountsReferencesAcrossThreads) {
    auto pool = PixelBufferPool::make(32, 32, PixelFormat::bgra);
    PixelBufferRef original = pool->draw();
    PixelBuffer* buffer = original.get();

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread holds its own copy for as long as it runs.
        threads.emplace_back([shared = original] {
            for (int i = 0; i < 20000; ++i) {
                PixelBufferRef copy = shared;
                PixelBufferRef moved = std::move(copy);
                PixelBufferRef assigned;
                assigned = moved;
            }
        });
    }
    original = {};  // the threads' copies keep it out of the pool
    for (auto& thread : threads) thread.join();

    // Back in the pool exactly once: drawn again first, and not handed out twice.
    PixelBufferRef first = pool->draw();
    PixelBufferRef second = pool->draw();
    EXPECT_EQ(first.get(), buffer);
    // A second free-list entry for the same buffer would make this draw return it again; instead a
    // new buffer must be made.
    EXPECT_NE(second.get(), buffer);
}

// Four buffers are moved to four threads after the pool is gone, so the last release happens on
// one of them. Each thread reads byte 15 of the row its buffer was filled with.
TEST(PixelBufferRef, LastReleaseOnAnotherThreadAfterThePoolIsGone) {
    auto pool = PixelBufferPool::make(16, 16, PixelFormat::nv12);
    std::vector<PixelBufferRef> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(pool->draw());
        // A 16-wide NV12 luma row holds 16 bytes, so the fill stays inside the first row.
        std::memset(buffers.back()->plane(0).data, i + 1, 16);
    }
    pool.reset();
    std::vector<int> seen(buffers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < buffers.size(); ++i) {
        threads.emplace_back([mine = std::move(buffers[i]), &seen, i]() mutable {
            seen[i] = mine->plane(0).data[15];
            mine = {};  // the last of them also frees the free list
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quillon
