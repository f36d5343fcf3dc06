// Where an archive's bytes come from: a regular file, read at the offsets
// asked for, or bytes kept in memory from offset 0 (a pipe or a device read
// front to back as far as asked for, or bytes given whole). The reader asks
// for bytes through one call, read_at, which copies them into memory of the
// caller's; how much more is read at a time is the source's own business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "native.h"

// The most a regular file is read ahead at a time, and a pipe read at a
// time. The fuzz build sets it to a few bytes, so that reads straddle block
// edges on nearly every input.
#ifndef ZEFTIL_READ_BLOCK
#define ZEFTIL_READ_BLOCK (std::size_t{64} << 10)
#endif

namespace zeftil {

inline constexpr std::size_t kReadBlock = ZEFTIL_READ_BLOCK;

// Bytes of a regular file, [start, end), as one read left them.
struct CachedBlock {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t used = 0;  // when it last served a read
    std::unique_ptr<std::uint8_t[]> bytes;  // kReadBlock bytes, made at its first read
};

struct ByteSource {
    std::unique_ptr<std::FILE, FileCloser> file;
    bool at_offsets = false;  // a regular file, read at offsets through `blocks`
    // An archive is read as a few runs of reads side by side: its offset
    // table front to back, each entry's headers, a frame's rows bottom row
    // first, each sub-frame of a composite likewise.
    std::array<CachedBlock, 4> blocks;
    std::uint64_t reads = 0;
    // Otherwise: the bytes from offset 0, read on from `file` only as far as
    // asked for, and kept, since offsets may point backwards.
    std::vector<std::uint8_t> kept;
    int error = 0;  // errno of the read of `file` that failed; the file then ends there
};

// What a read gave: how many of the bytes asked for were there, and the
// errno of a read that failed, else 0. Fewer with no error: the source ends
// before them.
struct ReadResult {
    std::size_t count = 0;
    int error = 0;
};

// A regular file is read at offsets; any other file front to back.
ByteSource source_from_file(std::unique_ptr<std::FILE, FileCloser> file);
ByteSource source_from_memory(std::vector<std::uint8_t> bytes);

// Copies the to.size() bytes at offset `at` of the source into `to`, as many
// of them as the source holds.
ReadResult read_at(ByteSource& source, std::uint64_t at, std::span<std::uint8_t> to);

}  // namespace zeftil
