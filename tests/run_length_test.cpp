#include <gtest/gtest.h>

#include "bytes.h"
#include "gaf/gaf.h"
#include "support.h"

namespace {

using namespace zeftil;
using namespace testing_support;

constexpr std::uint8_t T = 9;  // the frames' transparency index
// Where build_gaf puts a one-entry archive's frame header and its data.
constexpr std::size_t kFrameAt = kOffsetTableAt + kOffsetSize + kEntryHeaderSize + kFrameSlotSize, kDataAt = kFrameAt + kFrameHeaderSize;

// An archive with one frame flagged run-length encoded whose data is
// `stream` followed by `tail`.
Bytes archive_with_stream(int width, int height, const Bytes& stream, std::size_t tail = 0) {
    Bytes bytes = archive_of("s", frame(width, height, {}, T, false));
    bytes[kFrameAt + kCompressionAt] = 1;
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    bytes.resize(bytes.size() + tail, 0xEE);
    return bytes;
}

// The entry's fault, and its picture when it has none.
std::pair<EntryError, Bytes> decode(const Bytes& bytes) {
    GafArchive archive;
    EXPECT_EQ(parse_gaf(bytes, archive), ArchiveError::none);
    GafEntry entry;
    const EntryError error = read_entry(archive, 0, entry).error;
    return {error, error == EntryError::none ? pixels_of(archive, entry.frame) : Bytes{}};
}

TEST(RunLength, StreamsThatAreNotWellFormedAreReadRaw) {
    const std::pair<const char*, Bytes> cases[] = {
        {"repeat past the width", {1 + 1, 0, 6 << 2 | 2, 4, 0, 0, 0, 0}},
        {"copy past the width", {8, 0, 6 << 2, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0}},
        {"skip past the width", {1, 0, 7 << 1 | 1, 0, 0, 0, 0}},
        {"repeat value beyond the row's count", {1, 0, 2, 0, 0, 0, 0, 4}},
        {"copy beyond the row's count", {2, 0, 1 << 2, 4, 0, 0, 0, 0, 4}},
        {"row count beyond the file", {200, 0}},
        {"third row missing", {0, 0, 0, 0}},
        {"third row count cut in half", {0, 0, 0, 0, 0}},
    };
    for (const auto& [what, stream] : cases) {
        // With 18 bytes of data or more, the frame is read as 18 raw indices.
        const std::size_t tail = stream.size() < 18 ? 18 - stream.size() : 0;
        const Bytes bytes = archive_with_stream(6, 3, stream, tail);
        EXPECT_EQ(decode(bytes), std::pair(EntryError::none, Bytes(bytes.begin() + kDataAt, bytes.begin() + kDataAt + 18))) << what;
        // With fewer, the frame's raw bytes lie outside the file.
        if (stream.size() < 18) {
            EXPECT_EQ(decode(archive_with_stream(6, 3, stream)).first, EntryError::pixels_outside_file) << what;
        }
    }
}

// Streams typed by hand and the pictures they are (T: the transparency
// index). The reader decodes each; the generator, given the picture, makes
// exactly the stream, except where it would choose other operations.
TEST(RunLength, TypedStreams) {
    const auto then = [](Bytes a, const Bytes& b) { return a.insert(a.end(), b.begin(), b.end()), a; };
    const struct Case {
        const char* what;
        int width, height;
        Bytes stream, picture;
        bool generated;
    } cases[] = {
        {"skip 2, repeat 3, copy 2, the row's transparent end left", 9, 1, {6, 0, 2 << 1 | 1, 2 << 2 | 2, 5, 1 << 2, 1, 2},
         {T, T, 5, 5, 5, 1, 2, T, T}, true},
        {"repeats of 64, 64, 2", 130, 1, {6, 0, 63 << 2 | 2, 3, 63 << 2 | 2, 3, 1 << 2 | 2, 3}, Bytes(130, 3), true},
        {"skips of 127 and 3, a copy of 1", 131, 1, {4, 0, 127 << 1 | 1, 3 << 1 | 1, 0, 7}, then(Bytes(130, T), {7}), true},
        {"a row of no operations, then a copy", 2, 2, {0, 0, 3, 0, 1 << 2, 4, 5}, {T, T, 4, 5}, true},
        {"a repeat of one, a skip of none, a copy across T", 4, 1, {7, 0, 2, 8, 1, 2 << 2, T, 7, 6}, {8, T, 7, 6}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(archive_with_stream(c.width, c.height, c.stream)), std::pair(EntryError::none, c.picture)) << c.what;
        if (c.generated) {
            EXPECT_EQ(gafbuild::encode_run_length(frame(c.width, c.height, c.picture, T, true)), c.stream) << c.what;
        }
    }
}

}  // namespace
