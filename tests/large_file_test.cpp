// An archive of a little over 2 GiB, sparse: its headers at the start, the
// pixels of its frames at the largest offset a header can name (2^31 - 1),
// so that every frame lies across 2 GiB, the last byte of the file 2^31 + 8.
// A 32-bit build reads it as a 64-bit one does. Typed byte by byte, as are
// the files it must give: nothing comes from the generator or the encoders.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support.h"

namespace {

using namespace testing_support;

constexpr std::uint8_t E = 0xEE;  // bytes no field uses

const std::uint8_t kHeaders[] = {
    0x00, 0x01, 0x01, 0x00, 3, 0, 0, 0, E, E, E, E,  // 0 archive header: 0 version word, 4 three entries, 8 not used
    24, 0, 0, 0, 72, 0, 0, 0, 120, 0, 0, 0,           // 12 offset table: 24, 72, 120

    1, 0, E, E, E, E, E, E,  // 24 entry "raw": 0 one frame; 2, 4 not used
    'r', 'a', 'w', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8 name
    168, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 168; 44 not used

    1, 0, E, E, E, E, E, E,  // 72 entry "rle"
    'r', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    188, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 188

    1, 0, E, E, E, E, E, E,  // 120 entry "short"
    's', 'h', 'o', 'r', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    208, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 208

    5, 0, 2, 0, 0, 0, 0, 0,        // 168 frame header: 0 Width 5, 2 Height 2, 4 xOffset, 6 yOffset
    0, 0, 0, 0, E, E, E, E,        // 8 transparency index 0; 9 raw; 10 no sub-frames; 12 not used
    0xFF, 0xFF, 0xFF, 0x7F,        // 16 pixels at 2^31 - 1: the ten bytes up to the end of the file

    3, 0, 2, 0, 0, 0, 0, 0,        // 188 frame header: 0 Width 3, 2 Height 2
    0x2A, 1, 0, 0, E, E, E, E,     // 8 transparency index 42; 9 run-length
    0xFF, 0xFF, 0xFF, 0x7F,        // 16 stream at 2^31 - 1: the same ten bytes

    11, 0, 1, 0, 0, 0, 0, 0,       // 208 frame header: 0 Width 11, 2 Height 1
    0, 0, 0, 0, E, E, E, E,        // 8 raw
    0xFF, 0xFF, 0xFF, 0x7F,        // 16 pixels at 2^31 - 1: one byte more than the file holds
};
static_assert(sizeof kHeaders == 228);

constexpr std::uint64_t kFarAt = 0x7FFFFFFF;
// Raw, the 5 x 2 frame's pixels, top row first; as a run-length stream, the
// 3 x 2 frame's rows, each of 3 bytes of operations: skip 1, repeat 0xF9
// twice; copy 0x10 0x89, the last pixel left.
const std::uint8_t kFar[] = {3, 0, 1 << 1 | 1, 1 << 2 | 2, 0xF9, 3, 0, 1 << 2, 0x10, 0x89};

// Blue, green, red of each row, as the palette gives them: 0 000000,
// 3 808000, 4 000080, 6 008080, 16 FFEBF3, 42 004727, 137 1B4B77, 249 FF0000.
struct Picture {
    std::string name;
    Bytes tga_header, bmp_header, top, bottom;
};
const Picture kPictures[] = {
    {"raw",
     {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 2, 0, 24, 0},
     {'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
      0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0xFF},   // 3 0 3 6 249
     {0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xF3, 0xEB, 0xFF, 0x77, 0x4B, 0x1B}},  // 3 0 4 16 137
    {"rle",
     {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0},
     {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
      0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0x27, 0x47, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF},   // 42 249 249
     {0xF3, 0xEB, 0xFF, 0x77, 0x4B, 0x1B, 0x27, 0x47, 0x00}},  // 16 137 42
};

TEST(LargeFile, FramesAcrossTwoGiBConvertAsAnyOther) {
    ScratchDir dir;
    {
        std::ofstream out(dir.path / "big.gaf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(kHeaders), sizeof kHeaders);
        out.seekp(static_cast<std::streamoff>(kFarAt));  // the bytes between stay a hole
        out.write(reinterpret_cast<const char*>(kFar), sizeof kFar);
        ASSERT_TRUE(out.flush()) << "cannot write a sparse file of 2 GiB";
    }
    ASSERT_EQ(std::filesystem::file_size(dir.path / "big.gaf"), 0x80000009u);
    for (const zeftil::OutputFormat format : {zeftil::OutputFormat::tga, zeftil::OutputFormat::bmp}) {
        const bool bmp = format == zeftil::OutputFormat::bmp;
        const RunResult r = run_zeftil(args_for(format, "big.gaf"), dir.path);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR reading big.gaf: entry 2 \"short\": pixel data lies outside the file\n");
        for (const Picture& p : kPictures) {
            Bytes expected = bmp ? p.bmp_header : p.tga_header;
            for (const Bytes* row : {&p.bottom, &p.top}) {
                expected.insert(expected.end(), row->begin(), row->end());
                expected.insert(expected.end(), bmp ? (4 - row->size() % 4) % 4 : 0, 0);  // rows padded to 4 bytes
            }
            EXPECT_EQ(read_file(dir.path / (p.name + extension(format))), expected) << p.name;
        }
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"big.gaf", "raw.bmp", "raw.tga", "rle.bmp", "rle.tga"}));
}

}  // namespace
