// The byte source. A regular file is read through a few cached blocks, each
// filled by one read; bytes kept in memory are copied from where they lie.
#include "gaf/source.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace zeftil {

namespace {

// What a read that goes on from no cached block takes.
constexpr std::size_t kFirstRead = std::min<std::size_t>(4096, kReadBlock);

// Reads on from the file until `kept` holds the bytes before `end`, or the
// file ends or fails.
void read_on(ByteSource& source, std::uint64_t end) {
    while (source.kept.size() < end && source.file) {
        const std::size_t had = source.kept.size();
        source.kept.resize(had + kReadBlock);
        errno = 0;
        const std::size_t n = std::fread(source.kept.data() + had, 1, kReadBlock, source.file.get());
        source.kept.resize(had + n);
        if (n < kReadBlock) {
            if (std::ferror(source.file.get())) source.error = errno != 0 ? errno : EIO;
            source.file.reset();
        }
    }
}

// Fills a block for the bytes [at, end), which no block holds whole, and
// says which. A read that goes on from a block, forward past its end or
// backward past its start, refills that block with up to kReadBlock bytes;
// any other read fills the least recently used block with kFirstRead. The
// bytes read run forward from `at`, or backward from `end` when the read runs
// into a block above it (rows are read bottom row first), and stop where
// another block's bytes begin.
CachedBlock& fill_block(ByteSource& source, std::uint64_t at, std::uint64_t end, int& error) {
    CachedBlock* target = &*std::min_element(source.blocks.begin(), source.blocks.end(),
                                             [](const CachedBlock& a, const CachedBlock& b) { return a.used < b.used; });
    std::uint64_t size = kFirstRead, floor = 0, ceiling = std::numeric_limits<std::uint64_t>::max();
    bool backward = false;
    for (CachedBlock& block : source.blocks) {
        if (block.end == block.start) continue;
        const bool before = block.start > at && block.start <= end, after = at >= block.start && at <= block.end;
        if ((before || after) && !backward) {
            target = &block;
            size = kReadBlock;
            backward = before;
        }
        if (block.start <= at) floor = std::max(floor, std::min(block.end, at));
        if (block.end >= end) ceiling = std::min(ceiling, std::max(block.start, end));
    }
    size = std::clamp<std::uint64_t>(size, end - at, kReadBlock);
    const std::uint64_t from = backward ? std::max(floor, end - std::min(end, size)) : at;
    const std::uint64_t to = backward ? end : std::min(ceiling, at + size);
    if (!target->bytes) target->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlock);
    target->start = from;
    target->end = from + read_file_at(source.file.get(), from, {target->bytes.get(), static_cast<std::size_t>(to - from)}, error);
    return *target;
}

// A read that no block holds whole: from the bytes kept, or straight into
// `to` when it is as long as a block, or through a block filled for it. Kept
// apart, so that a read a block serves costs no more than a search and a
// copy.
[[gnu::noinline]] ReadResult read_uncached(ByteSource& source, std::uint64_t at, std::span<std::uint8_t> to) {
    const std::uint64_t end = at + to.size();
    if (!source.at_offsets) {
        read_on(source, end);
        const std::size_t there = at < source.kept.size() ? std::min<std::size_t>(to.size(), source.kept.size() - at) : 0;
        std::copy_n(source.kept.data() + std::min<std::uint64_t>(at, source.kept.size()), there, to.data());
        return {there, there < to.size() ? source.error : 0};
    }
    // A read that runs on from one block into the block right behind it is
    // copied from both.
    for (CachedBlock& low : source.blocks) {
        for (CachedBlock& high : source.blocks) {
            if (at < low.start || at >= low.end || high.start <= at || high.start > low.end || end > high.end) continue;
            const auto part = static_cast<std::size_t>(low.end - at);
            std::copy_n(low.bytes.get() + (at - low.start), part, to.data());
            std::copy_n(high.bytes.get() + (low.end - high.start), to.size() - part, to.data() + part);
            low.used = high.used = ++source.reads;
            return {to.size(), 0};
        }
    }
    int error = 0;
    if (to.size() >= kReadBlock) {
        const std::size_t count = read_file_at(source.file.get(), at, to, error);
        return {count, error};
    }
    CachedBlock& block = fill_block(source, at, end, error);
    block.used = ++source.reads;
    // The block ends before the bytes do when the file ends early or the
    // read failed.
    const std::size_t there = at < block.end ? static_cast<std::size_t>(std::min(end, block.end) - at) : 0;
    std::copy_n(block.bytes.get() + (at - block.start), there, to.data());
    return {there, there < to.size() ? error : 0};
}

}  // namespace

ByteSource source_from_file(std::unique_ptr<std::FILE, FileCloser> file) {
    ByteSource source;
    std::uint64_t size = 0;
    source.at_offsets = regular_file_size(file.get(), size);
    source.file = std::move(file);
    return source;
}

ByteSource source_from_memory(std::vector<std::uint8_t> bytes) {
    ByteSource source;
    source.kept = std::move(bytes);
    return source;
}

ReadResult read_at(ByteSource& source, std::uint64_t at, std::span<std::uint8_t> to) {
    const std::uint64_t end = at + to.size();
    for (CachedBlock& block : source.blocks) {
        if (at < block.start || end > block.end) continue;
        block.used = ++source.reads;
        std::copy_n(block.bytes.get() + (at - block.start), to.size(), to.data());
        return {to.size(), 0};
    }
    return read_uncached(source, at, to);
}

}  // namespace zeftil
