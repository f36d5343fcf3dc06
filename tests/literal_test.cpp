// One archive typed byte by byte, and the pictures it holds typed as palette
// indices, whose files the tests' own layout code makes: nothing here comes
// from the archive generator, the reader's layout constants or the encoders,
// so a fault in any of them shows. An independent decoder (stb_image) reads
// the files back as the typed palette's colours.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "stb_image.h"
#include "support.h"

namespace {

using namespace testing_support;

constexpr std::uint8_t E = 0xEE;  // bytes no field uses

// Offsets in the comments: where a record starts, then each field's place in it.
const std::uint8_t kArchive[] = {
    0x00, 0x01, 0x01, 0x00, 5, 0, 0, 0, E, E, E, E,  // 0 archive header: 0 version word, 4 five entries, 8 not used
    32, 0, 0, 0, 106, 0, 0, 0, 184, 0, 0, 0, 224, 0, 0, 0, 0x5B, 0x01, 0, 0,  // 12 offset table: 32, 106, 184, 224, 347

    1, 0, E, E, E, E, E, E,  // 32 entry "raw": 0 one frame; 2, 4 not used
    'r', 'a', 'w', 0, 'z', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8 name, to its NUL
    80, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 80; 44 not used
    3, 0, 2, 0,               // 80 frame header: 0 Width 3, 2 Height 2
    5, 0, 0xFD, 0xFF,         // 4 xOffset 5, 6 yOffset -3: a plain frame does not use them
    9, 2,                     // 8 transparency index 9; 9 compression 2, not 1: raw
    0, 0, E, E, E, E,         // 10 no sub-frames; 12 not used
    100, 0, 0, 0,             // 16 pixels at 100
    1, 0, 7, 1, 0, 5,         // 100 pixels, top row first (read as a stream, well-formed: skip 3, skip 2)

    1, 0, E, E, E, E, E, E,   // 106 entry whose name field holds no NUL: 0 one frame; 2, 4 not used
    'r', 'l', 'e', '_', 'f', 'r', 'a', 'm', 'e', '_', 'w', 'i', 't', 'h', '_', 'a',  // 8 name, 32 characters
    '_', '3', '2', '_', 'b', 'y', 't', 'e', '_', 'n', 'a', 'm', 'e', '_', 'X', 'Y',
    154, 0, 0, 0, E, E, E, E,  // 40 frame 0's header at 154; 44 not used
    3, 0, 2, 0,               // 154 frame header: 0 Width 3, 2 Height 2
    0, 0, 0, 0,               // 4 xOffset, 6 yOffset
    0x2A, 1,                  // 8 transparency index 42; 9 run-length
    0, 0, E, E, E, E,         // 10 no sub-frames; 12 not used
    174, 0, 0, 0,             // 16 stream at 174
    3, 0, 1 << 1 | 1, 1 << 2 | 2, 0xF9,  // 174 row 0: 3 bytes of operations: skip 1, repeat 0xF9 twice
    3, 0, 1 << 2, 0x10, 0x89,            // 179 row 1: 3 bytes: copy 0x10 0x89, the last pixel left

    0, 0, E, E, E, E, E, E,   // 184 entry "none": 0 no frames, so 40 bytes and the next entry behind; 2, 4 not used
    'n', 'o', 'n', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8 name

    1, 0, E, E, E, E, E, E,   // 224 entry "composite": 0 one frame; 2, 4 not used
    'c', 'o', 'm', 'p', 'o', 's', 'i', 't', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8
    0x10, 0x01, 0, 0, E, E, E, E,  // 40 frame 0's header at 272; 44 not used
    3, 0, 2, 0,               // 272 frame header: 0 Width 3, 2 Height 2
    1, 0, 0, 0,               // 4 xOffset 1, 6 yOffset 0
    0xFB, 0,                  // 8 transparency index 251, for what no sub-frame covers; 9 not run-length
    2, 0, E, E, E, E,         // 10 two sub-frames; 12 not used
    0x24, 0x01, 0, 0,         // 16 sub-frame table at 292
    0x2C, 0x01, 0, 0, 0x44, 0x01, 0, 0,  // 292 sub-frame table: headers at 300 and 324
    2, 0, 2, 0,               // 300 sub-frame A, at column 1 - 0, row 0 - 0: 0 Width 2, 2 Height 2
    0, 0, 0, 0,               // 4 xOffset 0, 6 yOffset 0
    7, 0,                     // 8 transparency index 7; 9 raw
    0, 0, E, E, E, E,         // 10 no sub-frames; 12 not used
    0x40, 0x01, 0, 0,         // 16 pixels at 320
    0xF9, 7, 0xFA, 0x89,      // 320 its pixels
    3, 0, 1, 0,               // 324 sub-frame B, at column 1 - 2, row 0 - (-1): 0 Width 3, 2 Height 1
    2, 0, 0xFF, 0xFF,         // 4 xOffset 2, 6 yOffset -1
    0, 0,                     // 8 transparency index 0; 9 raw
    0, 0, E, E, E, E,         // 10 no sub-frames; 12 not used
    0x58, 0x01, 0, 0,         // 16 pixels at 344
    0xFE, 0, 0xFD,            // 344 its pixels, the first clipped

    0xFF, 0xFF, E, E, E, E, E, E,  // 347 entry "minus", 40 bytes that end the file: 0 nFrames -1; 2, 4 not used
    'm', 'i', 'n', 'u', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8 name
};
static_assert(sizeof kArchive == 387);

// Each picture's indices, top row first.
const std::pair<std::string, Bytes> kPictures[] = {
    {"raw", {1, 0, 7, 1, 0, 5}},
    {"rle_frame_with_a_32_byte_name_X", {42, 249, 249, 16, 137, 42}},
    {"composite", {251, 249, 251, 251, 253, 137}},
};

TEST(Literal, ArchiveToFilesByteForByte) {
    ScratchDir dir;
    write_file(dir.path / "in.gaf", Bytes(std::begin(kArchive), std::end(kArchive)));
    for (const zeftil::OutputFormat format : {zeftil::OutputFormat::tga, zeftil::OutputFormat::bmp}) {
        const RunResult r = run_zeftil(args_for(format, "in.gaf"), dir.path);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out + r.err, "");
        for (const auto& [name, indices] : kPictures) {
            const Bytes file = read_file(dir.path / (name + extension(format)));
            EXPECT_EQ(file, image_of(format, frame(3, 2, indices))) << name;
            int width = 0, height = 0, channels = 0;
            const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
                stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 3), stbi_image_free);
            ASSERT_TRUE(pixels) << name << ": " << stbi_failure_reason();
            Bytes colours;  // top row first, each pixel red, green, blue
            for (const std::uint8_t index : indices)
                for (const int shift : {16, 8, 0}) colours.push_back(static_cast<std::uint8_t>(kPalette[index] >> shift));
            EXPECT_EQ(Bytes(pixels.get(), pixels.get() + 3 * width * height), colours) << name << extension(format);
        }
    }
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"composite.bmp", "composite.tga", "in.gaf", "raw.bmp", "raw.tga",
                                                            "rle_frame_with_a_32_byte_name_X.bmp",
                                                            "rle_frame_with_a_32_byte_name_X.tga"}));
}

}  // namespace
