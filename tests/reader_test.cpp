#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <tuple>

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


// Each rule on both sides of its edge: a header of 12 bytes, a count of 0 or
// more, an offset table that ends within the file.
TEST(Reader, ArchiveLevelFaults) {
    const auto archive = [](std::size_t size, std::uint32_t count) {
        Bytes b(size, 0xEE);  // a version word of 0xEEEEEEEE
        put_u32(b, 4, count);
        return b;
    };
    const std::tuple<const char*, Bytes, ArchiveError> cases[] = {
        {"11 bytes", archive(11, 0), ArchiveError::shorter_than_header},
        {"12 bytes, no entries, any version word", archive(12, 0), ArchiveError::none},
        {"entry count -1", archive(12, 0xFFFFFFFF), ArchiveError::negative_entry_count},
        {"offset table ending at the end of the file", archive(12 + 4 * 3, 3), ArchiveError::none},
        {"offset table ending a byte past it", archive(12 + 4 * 3 - 1, 3), ArchiveError::offset_table_outside_file},
        {"largest count", archive(1000, INT32_MAX), ArchiveError::offset_table_outside_file},
        {"empty file", {}, ArchiveError::shorter_than_header},
    };
    for (const auto& [what, bytes, expected] : cases) {
        GafArchive archive;
        EXPECT_EQ(parse_gaf(bytes, archive), expected) << what;
    }
}

// Each fault by its reason.
TEST(Reader, EntryLevelFaults) {
    const std::tuple<const char*, std::function<void(Bytes&)>, EntryError> cases[] = {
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
    const Bytes tree = archive_of("tree", frame(3, 2, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(tree.size(), kSize);
    for (const auto& [what, damage, expected] : cases) {
        Bytes bytes = tree;
        damage(bytes);
        GafArchive archive;
        ASSERT_EQ(parse_gaf(bytes, archive), ArchiveError::none) << what;
        GafEntry entry;
        const EntryError error = read_entry(archive, 0, entry).error;
        EXPECT_EQ(error, expected) << what;
        if (error != EntryError::none) continue;
        const std::size_t count = static_cast<std::size_t>(entry.frame.Width) * static_cast<std::size_t>(entry.frame.Height);
        EXPECT_EQ(pixels_of(archive, entry.frame).size(), count) << what;
    }
}

// Entries in the order of the offset table, not of the file: its first two
// slots swapped, the fourth naming the second entry again. Only frame 0 is
// read, and nothing behind the 40 bytes of an entry of no frames. A name runs
// to its first NUL, 31 characters at most: a field of 31 and a NUL gives them
// all, a field of 32 without one its first 31. All read from a regular file,
// through its blocks, and from memory. The offset table runs past the first
// block read with the header (1,100 slots), so its reads go on forward
// across the block's edge; the big frame's rows, read bottom row first, run
// backward across the edges of every block its rows are read through, which
// its odd width makes them straddle.
TEST(Reader, EntriesFromTheFileAndFromMemory) {
    const std::string x31(31, 'x');
    std::vector<gafbuild::Entry> entries = {
        {x31, {frame(1, 1, {10})}, {}},
        {x31 + "y", {frame(2, 1, {20, 21}), frame(1, 1, {99})}, {}},
        {"none", {}, std::int16_t{0}},
        {"unread", {frame(1, 1, {40})}, {}},
        {"big", {pattern(601, 500)}, {}},
    };
    for (int i = 0; i < 1100; ++i) entries.push_back({std::string(1, 'e').append(std::to_string(i)), {pattern(1 + i % 7, 2)}, {}});
    Bytes bytes = gafbuild::build_gaf(entries);
    const std::uint32_t first = get_u32(bytes, kOffsetTableAt), second = get_u32(bytes, kOffsetTableAt + 4);
    put_u32(bytes, kOffsetTableAt, second);
    put_u32(bytes, kOffsetTableAt + 4, first);
    put_u32(bytes, kOffsetTableAt + 12, second);
    std::vector<std::pair<std::string, Bytes>> expected = {{x31, {20, 21}}, {x31, {10}}, {"none", {}}, {x31, {20, 21}}};
    for (std::size_t i = 4; i < entries.size(); ++i) expected.emplace_back(entries[i].name, entries[i].frames[0].pixels);
    ScratchDir dir;
    const std::string path = (dir.path / "in.gaf").string();
    write_file(path, bytes);
    GafArchive from_file, from_memory;
    ASSERT_EQ(load_gaf(path, from_file).error, ArchiveError::none);
    ASSERT_EQ(parse_gaf(bytes, from_memory), ArchiveError::none);
    for (GafArchive* archive : {&from_file, &from_memory}) {
        ASSERT_EQ(archive->nEntries, 1105);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            GafEntry entry;
            ASSERT_EQ(read_entry(*archive, static_cast<std::int32_t>(i), entry).error, EntryError::none) << i;
            ASSERT_EQ(entry.name, expected[i].first) << i;
            ASSERT_EQ(pixels_of(*archive, entry.frame), expected[i].second) << i;
        }
    }
    // A frame right behind the headers, 334 x 209: the row that starts 4 bytes
    // before the end of the block read with the headers ends past the start
    // of the block above, which begins a few bytes after that end; the row is
    // read through a fill backward from its end down to its first byte.
    const gafbuild::Frame tall = pattern(334, 209);
    write_file(dir.path / "tall.gaf", archive_of("tall", tall));
    GafArchive alone;
    GafEntry entry;
    ASSERT_EQ(load_gaf((dir.path / "tall.gaf").string(), alone).error, ArchiveError::none);
    ASSERT_EQ(read_entry(alone, 0, entry).error, EntryError::none);
    EXPECT_EQ(pixels_of(alone, entry.frame), tall.pixels);
}

}  // namespace
