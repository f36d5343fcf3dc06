// Composite frames, through the built program: pictures drawn from
// sub-frames, and the faults that make a composite unusable, each reported
// while the other entries are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "bytes.h"
#include "gaf/gaf.h"
#include "support.h"

namespace {

using namespace testing_support;
using gafbuild::Frame;
using zeftil::get_u32;
using zeftil::put_u16;
using zeftil::put_u32;
using zeftil::OutputFormat;

Frame part(int width, int height, Bytes pixels, std::uint8_t clear, int x, int y, bool compressed = false) {
    Frame f = frame(width, height, std::move(pixels), clear, compressed);
    f.xOffset = static_cast<std::int16_t>(x);
    f.yOffset = static_cast<std::int16_t>(y);
    return f;
}

Frame composite(int width, int height, std::uint8_t clear, int x, int y, std::vector<Frame> parts,
                std::vector<std::size_t> slots = {}) {
    Frame f = part(width, height, {}, clear, x, y);
    f.subFrames = std::move(parts);
    f.slots = std::move(slots);
    return f;
}

// Offsets in an archive: frame 0's header of entry `i`, where that header
// names its sub-frame table, and the header of the sub-frame in slot `n`.
std::size_t frame_at(const Bytes& b, std::size_t i) {
    return get_u32(b, get_u32(b, zeftil::kOffsetTableAt + 4 * i) + zeftil::kFrameOffsetAt);
}
std::size_t table_at(const Bytes& b, std::size_t i) { return frame_at(b, i) + zeftil::kPixelOffsetAt; }
std::size_t sub_frame_at(const Bytes& b, std::size_t i, std::size_t n) { return get_u32(b, get_u32(b, table_at(b, i)) + 4 * n); }

struct Case {
    const char* name;
    Frame frame;
    std::function<void(Bytes&, std::size_t entry)> patch;
    Bytes picture;                // top row first
    const char* reason = nullptr;  // why the entry is refused
};

Bytes build(const std::vector<Case>& cases) {
    std::vector<gafbuild::Entry> entries;
    for (const Case& c : cases) entries.push_back({c.name, {c.frame}, {}});
    Bytes bytes = gafbuild::build_gaf(entries);
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].patch) cases[i].patch(bytes, i);
    return bytes;
}

// Pictures drawn from sub-frames, and the faults that make a composite
// unusable, each of which skips its entry alone. 64 sub-frames at most: the
// grid is drawn from 64, a table of 65 is refused.
TEST(Composite, PicturesDrawnOrEntriesSkipped) {
    std::vector<Frame> grid;  // 64 one-pixel sub-frames, one on each pixel of an 8 x 8 picture
    Bytes numbers;
    for (int k = 0; k < 64; ++k) {
        grid.push_back(part(1, 1, {static_cast<std::uint8_t>(k + 1)}, 0, -(k % 8), -(k / 8)));
        numbers.push_back(static_cast<std::uint8_t>(k + 1));
    }
    const Frame p = part(2, 1, {1, 2}, 9, 0, 0), q = part(2, 1, {3, 4}, 9, -1, 0);
    const Frame c = part(2, 2, {1, 2, 3, 4}, 9, 0, 0), d = part(1, 1, {5}, 9, 0, 0), cd = composite(2, 2, 0, 0, 0, {c, d});
    const auto from_end = [](const Bytes& b, std::size_t n) { return static_cast<std::uint32_t>(b.size() - n); };
    const std::vector<Case> cases = {
        // A lands at column 1, row 1; B at column -2, so only its last pixel shows.
        {"example", composite(4, 3, 0, 1, 1, {part(2, 2, {5, 9, 6, 7}, 9, 0, 0), part(3, 1, {5, 8, 8}, 5, 3, 0)}), {},
         {0, 0, 0, 0, 8, 5, 0, 0, 0, 6, 7, 0}},
        {"order", composite(3, 1, 0, 0, 0, {p, q}), {}, {1, 3, 4}},
        {"reversed", composite(3, 1, 0, 0, 0, {p, q}, {1, 0}), {}, {1, 2, 4}},
        {"clipped", composite(2, 2, 0, 0, 0, {part(4, 4, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}, 99, 1, 1)}),
         {}, {15, 16, 19, 20}},
        {"outside", composite(2, 2, 7, 0, 0, {part(2, 2, {1, 1, 1, 1}, 9, -5, 0), part(1, 1, {1}, 9, 0, 3)}), {}, {7, 7, 7, 7}},
        {"skips", composite(4, 1, 3, 0, 0, {part(4, 1, {1, 1, 1, 1}, 9, 0, 0), part(4, 1, {9, 5, 9, 9}, 9, 0, 0, true)}), {},
         {1, 5, 1, 1}},
        // 0xFF would skip 127 pixels: no stream, so the two bytes are indices.
        {"malformed", composite(2, 1, 0, 0, 0, {part(2, 1, {0xFF, 4}, 9, 0, 0)}),
         [](Bytes& bytes, std::size_t i) { bytes[sub_frame_at(bytes, i, 0) + zeftil::kCompressionAt] = 1; }, {0xFF, 4}},
        {"shared", composite(3, 1, 0, 0, 0, {part(1, 1, {5}, 9, 0, 0), part(2, 1, {6, 6}, 9, 0, 0)}, {0, 1, 0}), {}, {5, 6, 0}},
        {"count -1", frame(2, 1, {1, 2}),
         [](Bytes& bytes, std::size_t i) { put_u16(bytes, frame_at(bytes, i) + zeftil::kSubFrameCountAt, 0xFFFF); }, {1, 2}},
        {"width 0", composite(0, 2, 0, 0, 0, {p}), [](Bytes& b, std::size_t i) { put_u32(b, table_at(b, i), 0xFFFFFFFF); }, {}},
        {"grid", composite(8, 8, 0, 0, 0, grid), {}, numbers},
        {"cd", cd, {}, {5, 2, 3, 4}},
        {"table", cd, [&](Bytes& b, std::size_t i) { put_u32(b, table_at(b, i), from_end(b, 7)); }, {},
         "sub-frame table lies outside the file"},
        {"table<0", cd, [](Bytes& b, std::size_t i) { put_u32(b, table_at(b, i), 0xFFFFFFFC); }, {},
         "sub-frame table lies outside the file"},
        {"header", cd, [&](Bytes& b, std::size_t i) { put_u32(b, get_u32(b, table_at(b, i)) + 4, from_end(b, 19)); },
         {}, "sub-frame 1: 20-byte header lies outside the file"},
        {"header<0", cd, [](Bytes& b, std::size_t i) { put_u32(b, get_u32(b, table_at(b, i)), 0x80000000); }, {},
         "sub-frame 0: 20-byte header lies outside the file"},
        {"nested", composite(2, 2, 0, 0, 0, {c, composite(1, 1, 0, 0, 0, {d})}), {}, {}, "sub-frame 1 is itself made of sub-frames"},
        {"pixels", cd,
         [&](Bytes& b, std::size_t i) { put_u32(b, sub_frame_at(b, i, 0) + zeftil::kPixelOffsetAt, from_end(b, 3)); },
         {}, "sub-frame 0: pixel data lies outside the file"},
        {"size", cd, [](Bytes& b, std::size_t i) { put_u16(b, sub_frame_at(b, i, 1), 0xFFFF); }, {},
         "sub-frame 1: frame width or height is negative"},
        {"65 slots", composite(1, 1, 0, 0, 0, {d}, std::vector<std::size_t>(65, 0)), {}, {}, "more than 64 sub-frames"},
        {"dc", composite(2, 2, 0, 0, 0, {d, c}), {}, {1, 2, 3, 4}},  // after the faults
    };
    ScratchDir dir;
    write_file(dir.path / "in.gaf", build(cases));
    const RunResult r = run_zeftil({"in.gaf"}, dir.path);
    std::string expected;
    std::vector<std::string> files = {"in.gaf"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& e = cases[i];
        if (e.reason) {
            expected += "ERROR reading in.gaf: entry " + std::to_string(i) + " \"" + e.name + "\": " + e.reason + "\n";
            continue;
        }
        files.push_back(e.name + std::string(".tga"));
        const Bytes image = image_of(OutputFormat::tga, frame(e.frame.Width, e.frame.Height, e.picture));
        EXPECT_EQ(read_file(dir.path / files.back()), image) << e.name;
    }
    EXPECT_EQ(r.said(), Said(1, "", expected));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(list_dir(dir.path), files);
}

}  // namespace
