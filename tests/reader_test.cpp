#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "bytes.h"
#include "gaf/gaf.h"
#include "support.h"

namespace {

using namespace zeftil;
using namespace testing_support;

// One entry "tree" with a 3x2 raw frame, as build_gaf lays it out: the
// archive header, a one-slot offset table, the entry header, the frame
// header, 6 pixels.
constexpr std::size_t kEntryAt = kOffsetTableAt + kOffsetSize, kFrameAt = kEntryAt + kEntryHeaderSize + kFrameSlotSize,
                      kPixelsAt = kFrameAt + kFrameHeaderSize, kSize = kPixelsAt + 6;

Bytes tree_archive() {
    Bytes bytes = archive_of("tree", frame(3, 2, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(bytes.size(), kSize);
    return bytes;
}

GafArchive parsed(Bytes bytes) {
    GafArchive archive;
    EXPECT_EQ(parse_gaf(std::move(bytes), archive), ArchiveError::none);
    return archive;
}

// Each rule on both sides of its edge: a header of 12 bytes, a count of 0 or
// more, an offset table that ends within the file.
TEST(Reader, ArchiveLevelFaults) {
    const auto archive = [](std::size_t size, std::uint32_t count) {
        Bytes b(size, 0xEE);  // a version word of 0xEEEEEEEE
        put_u32(b, 4, count);
        return b;
    };
    const struct Case {
        const char* what;
        Bytes bytes;
        ArchiveError expected;
    } cases[] = {
        {"11 bytes", archive(11, 0), ArchiveError::shorter_than_header},
        {"12 bytes, no entries, any version word", archive(12, 0), ArchiveError::none},
        {"entry count -1", archive(12, 0xFFFFFFFF), ArchiveError::negative_entry_count},
        {"offset table ending at the end of the file", archive(12 + 4 * 3, 3), ArchiveError::none},
        {"offset table ending a byte past it", archive(12 + 4 * 3 - 1, 3), ArchiveError::offset_table_outside_file},
        {"largest count", archive(1000, INT32_MAX), ArchiveError::offset_table_outside_file},
        {"empty file", {}, ArchiveError::shorter_than_header},
    };
    for (const Case& c : cases) {
        GafArchive archive;
        EXPECT_EQ(parse_gaf(c.bytes, archive), c.expected) << c.what;
    }
}

// A name runs to its first NUL, 31 characters at most: a field of 31 and a
// NUL gives them all, a field of 32 without one its first 31.
TEST(Reader, NameFieldOf31And32Characters) {
    const std::string x31(31, 'x');
    const std::pair<std::string, std::string> cases[] = {{x31, x31}, {x31 + "y", x31}};
    for (const auto& [stored, read] : cases) {
        GafArchive archive = parsed(archive_of(stored, frame(1, 1, {0})));
        GafEntry entry;
        ASSERT_EQ(read_entry(archive, 0, entry).error, EntryError::none);
        EXPECT_EQ(entry.name, read);
    }
}

// Each fault by its reason.
TEST(Reader, EntryLevelFaults) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        EntryError expected;
    };
    const Case cases[] = {
        {"valid", [](Bytes&) {}, EntryError::none},
        {"entry offset negative", [](Bytes& b) { put_u32(b, kOffsetTableAt, 0xFFFFFFF0); }, EntryError::negative_entry_offset},
        {"entry header one byte short", [](Bytes& b) { put_u32(b, kOffsetTableAt, kSize - 39); },
         EntryError::entry_header_outside_file},
        {"frame slot one byte short", [](Bytes& b) { put_u32(b, kOffsetTableAt, kSize - 47); put_u16(b, kSize - 47, 1); },
         EntryError::frame_slot_outside_file},
        {"frame offset negative", [](Bytes& b) { put_u32(b, kEntryAt + kFrameOffsetAt, 0x80000000); },
         EntryError::negative_frame_offset},
        {"frame header one byte short", [](Bytes& b) { put_u32(b, kEntryAt + kFrameOffsetAt, kSize - 19); },
         EntryError::frame_header_outside_file},
        {"width negative", [](Bytes& b) { put_u16(b, kFrameAt + kWidthAt, 0xFFFF); }, EntryError::negative_size},
        {"height negative", [](Bytes& b) { put_u16(b, kFrameAt + kHeightAt, 0x8000); }, EntryError::negative_size},
        {"negative size beats zero size", [](Bytes& b) { put_u16(b, kFrameAt + kWidthAt, 0); put_u16(b, kFrameAt + kHeightAt, 0xFFFF); },
         EntryError::negative_size},
        {"pixel offset negative", [](Bytes& b) { put_u32(b, kFrameAt + kPixelOffsetAt, 0xFFFFFFFF); },
         EntryError::negative_pixel_offset},
        {"pixels one byte short", [](Bytes& b) { b.pop_back(); }, EntryError::pixels_outside_file},
        {"largest frame", [](Bytes& b) { put_u16(b, kFrameAt + kWidthAt, 0x7FFF); put_u16(b, kFrameAt + kHeightAt, 0x7FFF); },
         EntryError::pixels_outside_file},
        {"zero width, pixel offset never looked at",
         [](Bytes& b) { put_u16(b, kFrameAt + kWidthAt, 0); put_u32(b, kFrameAt + kPixelOffsetAt, 0xFFFFFFFF); }, EntryError::none},
        {"zero height, pixels cut away", [](Bytes& b) { put_u16(b, kFrameAt + kHeightAt, 0); b.resize(kPixelsAt); }, EntryError::none},
        {"bytes 9 and 12-15 change nothing", [](Bytes& b) { std::fill_n(b.begin() + kFrameAt + 12, 4, 0xAB); b[kFrameAt + kCompressionAt] = 2; },
         EntryError::none},
    };
    for (const Case& c : cases) {
        Bytes bytes = tree_archive();
        c.damage(bytes);
        GafArchive archive = parsed(bytes);
        GafEntry entry;
        const EntryError error = read_entry(archive, 0, entry).error;
        EXPECT_EQ(error, c.expected) << c.what;
        if (error != EntryError::none) continue;
        const std::size_t count = static_cast<std::size_t>(entry.frame.Width) * static_cast<std::size_t>(entry.frame.Height);
        EXPECT_EQ(pixels_of(archive, entry.frame).size(), count) << c.what;
    }
}

TEST(Reader, EntriesFollowTheOffsetTable) {
    std::vector<gafbuild::Entry> entries = {
        {"first", {frame(1, 1, {10})}, {}},
        {"second", {frame(2, 1, {20, 21}), frame(1, 1, {99})}, {}},  // frame 1 is never read
        {"none", {}, std::int16_t{0}},  // no frames: nothing behind its 40 bytes is read
        {"negative", {frame(1, 1, {40})}, std::int16_t{-3}},
    };
    Bytes bytes = gafbuild::build_gaf(entries);
    // Table order, not file order: swap the first two slots; repeat one slot.
    const std::uint32_t first = get_u32(bytes, kOffsetTableAt), second = get_u32(bytes, kOffsetTableAt + 4);
    put_u32(bytes, kOffsetTableAt, second);
    put_u32(bytes, kOffsetTableAt + 4, first);
    put_u32(bytes, kOffsetTableAt + 12, second);
    GafArchive archive = parsed(bytes);
    ASSERT_EQ(archive.nEntries, 4);

    const std::pair<const char*, Bytes> expected[] = {
        {"second", {20, 21}}, {"first", {10}}, {"none", {}}, {"second", {20, 21}}};
    std::vector<GafEntry> read(4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(read_entry(archive, i, read[i]).error, EntryError::none);
        EXPECT_EQ(read[i].name, expected[i].first);
        EXPECT_EQ(pixels_of(archive, read[i].frame), expected[i].second);
    }
}

// The same entries from a regular file, read through blocks of the file,
// and from memory. The offset table runs past the first block read with the
// header (1,100 slots), so its reads go on forward across the block's edge;
// the big frame's rows, read bottom row first, run backward across the
// edges of every block its rows are read through, which its odd width
// makes them straddle.
TEST(Reader, FromTheFileAndFromMemory) {
    std::vector<gafbuild::Entry> entries = {{"big", {pattern(601, 500)}, {}}};
    for (int i = 0; i < 1100; ++i) entries.push_back({std::string(1, 'e').append(std::to_string(i)), {pattern(1 + i % 7, 2)}, {}});
    const Bytes bytes = gafbuild::build_gaf(entries);
    ScratchDir dir;
    const std::string path = (dir.path / "in.gaf").string();
    write_file(path, bytes);
    GafArchive from_file, from_memory;
    ASSERT_EQ(load_gaf(path, from_file).error, ArchiveError::none);
    ASSERT_EQ(parse_gaf(bytes, from_memory), ArchiveError::none);
    for (GafArchive* archive : {&from_file, &from_memory}) {
        for (std::int32_t i = 0; i < 1101; ++i) {
            GafEntry entry;
            ASSERT_EQ(read_entry(*archive, i, entry).error, EntryError::none) << i;
            ASSERT_EQ(entry.name, entries[static_cast<std::size_t>(i)].name);
            ASSERT_EQ(pixels_of(*archive, entry.frame), entries[static_cast<std::size_t>(i)].frames[0].pixels) << i;
        }
    }
}

}  // namespace
