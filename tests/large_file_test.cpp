// An archive of a little over 2 GiB, sparse: its headers at the start, the
// pixels of its frames from the largest offset a header can name, 2^31 - 1,
// so that every frame lies across 2 GiB, and one runs on for more than a
// regular file's cached block (64 KiB), so that it is read from past 2 GiB
// too. A 32-bit build reads it as a 64-bit one does. Typed byte by byte, and
// its pictures typed as palette indices: nothing comes from the generator or
// the encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support.h"

namespace {

using namespace testing_support;

constexpr std::uint8_t E = 0xEE;  // bytes no field uses

const std::uint8_t kHeaders[] = {
    0x00, 0x01, 0x01, 0x00, 3, 0, 0, 0, E, E, E, E,  // 0 archive header: 0 version word, 4 three entries, 8 not used
    24, 0, 0, 0, 72, 0, 0, 0, 120, 0, 0, 0,           // 12 offset table: 24, 72, 120

    1, 0, E, E, E, E, E, E,  // 24 entry "big": 0 one frame; 2, 4 not used
    'b', 'i', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8 name
    168, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 168; 44 not used

    1, 0, E, E, E, E, E, E,  // 72 entry "rle"
    'r', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    188, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 188

    1, 0, E, E, E, E, E, E,  // 120 entry "short"
    's', 'h', 'o', 'r', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    208, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 208

    0x59, 2, 0x57, 2, 0, 0, 0, 0,  // 168 frame header: 0 Width 601, 2 Height 599, 4 xOffset, 6 yOffset
    0, 0, 0, 0, E, E, E, E,        // 8 transparency index 0; 9 raw; 10 no sub-frames; 12 not used
    0xFF, 0xFF, 0xFF, 0x7F,        // 16 pixels at 2^31 - 1, up to the end of the file

    3, 0, 2, 0, 0, 0, 0, 0,        // 188 frame header: 0 Width 3, 2 Height 2
    0x2A, 1, 0, 0, E, E, E, E,     // 8 transparency index 42; 9 run-length
    0xFF, 0xFF, 0xFF, 0x7F,        // 16 stream at 2^31 - 1: big's first ten pixels

    0x58, 2, 0x58, 2, 0, 0, 0, 0,  // 208 frame header: 0 Width 600, 2 Height 600
    0, 0, 0, 0, E, E, E, E,        // 8 raw
    0xFF, 0xFF, 0xFF, 0x7F,        // 16 pixels at 2^31 - 1: one byte more than big's, which end the file
};
static_assert(sizeof kHeaders == 228);

constexpr std::uint64_t kFarAt = 0x7FFFFFFF, kBigPixels = 601 * 599;
// Big's top row starts with these ten pixels; read as a run-length stream
// they are rle's two rows, each of 3 bytes of operations: skip 1, repeat 0xF9
// twice; copy 0x10 0x89, the last pixel left.
const std::uint8_t kFirst[] = {3, 0, 1 << 1 | 1, 1 << 2 | 2, 0xF9, 3, 0, 1 << 2, 0x10, 0x89};
// Big's bottom row ends with these five, the last bytes of the file. Every
// other pixel of it lies in the file's hole: index 0.
const std::uint8_t kLast[] = {0x10, 0x89, 0xF9, 3, 4};

TEST(LargeFile, FramesAcrossTwoGiBConvertAsAnyOther) {
    ScratchDir dir;
    {
        std::ofstream out(dir.path / "big.gaf", std::ios::binary);
        out.write(reinterpret_cast<const char*>(kHeaders), sizeof kHeaders);
        out.seekp(static_cast<std::streamoff>(kFarAt));  // the bytes between stay a hole
        out.write(reinterpret_cast<const char*>(kFirst), sizeof kFirst);
        out.seekp(static_cast<std::streamoff>(kFarAt + kBigPixels - sizeof kLast));
        out.write(reinterpret_cast<const char*>(kLast), sizeof kLast);
        ASSERT_TRUE(out.flush()) << "cannot write a sparse file of 2 GiB";
    }
    ASSERT_EQ(std::filesystem::file_size(dir.path / "big.gaf"), kFarAt + kBigPixels);
    gafbuild::Frame big = frame(601, 599, Bytes(kBigPixels, 0));  // index 0 in the file's hole
    std::copy(std::begin(kFirst), std::end(kFirst), big.pixels.begin());
    std::copy(std::begin(kLast), std::end(kLast), big.pixels.end() - sizeof kLast);
    for (const zeftil::OutputFormat format : {zeftil::OutputFormat::tga, zeftil::OutputFormat::bmp}) {
        EXPECT_EQ(run_zeftil(args_for(format, "big.gaf"), dir.path).said(),
                  Said(1, "", "ERROR reading big.gaf: entry 2 \"short\": pixel data lies outside the file\n"));
        EXPECT_TRUE(read_file(dir.path / ("big" + extension(format))) == image_of(format, big)) << "big" << extension(format);
        EXPECT_EQ(read_file(dir.path / ("rle" + extension(format))), image_of(format, frame(3, 2, {42, 249, 249, 16, 137, 42})));
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"big.bmp", "big.gaf", "big.tga", "rle.bmp", "rle.tga"}));
}

}  // namespace
