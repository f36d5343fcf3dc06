// Faults only a POSIX system can stage, end to end with the built program:
// resource limits (file size, address space, CPU time), a small disk in a
// mount namespace, /dev/full, pipes and signals.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "bytes.h"
#include "convert.h"
#include "gaf/gaf.h"
#include "image/image.h"
#include "messages.h"
#include "support.h"

// The test program's own fopen, fclose, rename and pread, in front of the C
// library's: for the writer's temporary file, a symbolic link planted where
// it is about to be created, and a close that fails; a rename refused, as
// Windows refuses to replace a file that is open; a read that fails.
namespace shim {
std::string plant;  // the link's target, planted at the next temporary's name
bool fail_close = false;
std::FILE* temporary = nullptr;
std::string refuse_rename_to;                     // the next rename onto this name fails
std::uint64_t fail_read_of = UINT64_MAX;  // a read that takes in this byte fails
}  // namespace shim

// With 64-bit file offsets on a 32-bit glibc system, the header names this
// fopen64, which every fopen of the program and its libraries calls: the
// real one must be the same, or files would open with 32-bit offsets.
#if defined(__GLIBC__) && !defined(__LP64__) && _FILE_OFFSET_BITS == 64
constexpr const char* kRealFopen = "fopen64";
#else
constexpr const char* kRealFopen = "fopen";
#endif

extern "C" int rename(const char* from, const char* to) {
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (shim::refuse_rename_to.empty() || shim::refuse_rename_to != to) return real(from, to);
    shim::refuse_rename_to.clear();
    errno = EACCES;
    return -1;
}

extern "C" ssize_t pread(int fd, void* to, std::size_t count, off_t at) {
    static const auto real = reinterpret_cast<ssize_t (*)(int, void*, std::size_t, off_t)>(dlsym(RTLD_NEXT, "pread64"));
    const auto from = static_cast<std::uint64_t>(at);
    if (from > shim::fail_read_of || shim::fail_read_of - from >= count) return real(fd, to, count, at);
    errno = EIO;
    return -1;
}

extern "C" std::FILE* fopen(const char* path, const char* mode) {
    static const auto real = reinterpret_cast<std::FILE* (*)(const char*, const char*)>(dlsym(RTLD_NEXT, kRealFopen));
    const bool ours = std::string_view(path).starts_with(".zeftil-");
    if (ours && !shim::plant.empty() && symlink(shim::plant.c_str(), path) == 0) shim::plant.clear();
    std::FILE* file = real(path, mode);
    if (ours) shim::temporary = file;
    return file;
}

extern "C" int fclose(std::FILE* file) {
    static const auto real = reinterpret_cast<int (*)(std::FILE*)>(dlsym(RTLD_NEXT, "fclose"));
    const int result = real(file);
    if (file != shim::temporary || !shim::fail_close) return result;
    errno = EIO;
    return EOF;
}

namespace {

using namespace testing_support;
using zeftil::OutputFormat;
using zeftil::put_u16;
using zeftil::put_u32;
namespace fs = std::filesystem;

// A write that fails part-way, at a file size limit or on a full disk, fails
// its entry alone and leaves the file that entry was to replace whole. A
// usage text nobody can read is a failure too.
TEST(Faults, WritesThatFailPartWayLeaveTheOldFileWhole) {
    const ScratchDir usage;
    EXPECT_EQ(run_zeftil({}, usage.path, Limits{.out_file = "/dev/full"}).said(),
              Said(1, "", "ERROR writing standard output: No space left on device\n"));
    const gafbuild::Frame big = pattern(600, 600), small = pattern(3, 2);
    const Bytes archive = gafbuild::build_gaf(std::vector<gafbuild::Entry>{
        {"small", {small}, {}}, {"big", {big}, {}}, {"after", {small}, {}}});
    const Bytes precious(6000, 'k');
    for (OutputFormat format : {OutputFormat::tga, OutputFormat::bmp}) {
        const std::string ext = extension(format);
        const Bytes image = image_of(format, big);
        const long size = static_cast<long>(image.size());
        // Early on, half-way, a byte short, just enough; a disk of 64 KiB.
        for (const Limits limits : {Limits{.file_size = 100}, Limits{.file_size = size / 2}, Limits{.file_size = size - 1},
                                    Limits{.file_size = size}, Limits{.disk_bytes = 64 << 10}}) {
            SCOPED_TRACE(ext + " limit " + std::to_string(limits.file_size) + ", disk " + std::to_string(limits.disk_bytes));
            ScratchDir dir;
            write_file(dir.path / "in.gaf", archive);  // outside the small disk, which holds the output only
            fs::create_directory(dir.path / "out");
            write_file(dir.path / "out" / ("big" + ext), precious);
            const RunResult r = run_zeftil(args_for(format, "../in.gaf"), dir.path / "out", limits);
            if (r.exit_status == kNoSmallDisk) GTEST_SKIP() << "no small file system to fill: needs root, unshare and mount";
            const bool fits = limits.file_size == size;
            const std::string reason = limits.disk_bytes < 0 ? "File too large\n" : "No space left on device\n";
            EXPECT_EQ(r.said(), Said(fits ? 0 : 1, "", fits ? "" : "ERROR writing big" + ext + ": write failed: " + reason));
            EXPECT_EQ(read_file(dir.path / "out" / ("big" + ext)), fits ? image : precious);
            EXPECT_EQ(read_file(dir.path / "out" / ("small" + ext)), image_of(format, small));
            EXPECT_EQ(read_file(dir.path / "out" / ("after" + ext)), image_of(format, small));
            EXPECT_EQ(list_dir(dir.path / "out").size(), 3u);  // no temporary file
        }
    }
}

TEST(Faults, InputsReadOnlyAsFarAsTheArchivePoints) {
    ScratchDir dir;
    const fs::path demo = fs::absolute(ZEFTIL_SOURCE_DIR) / "examples" / "demo.gaf";
    fs::copy_file(demo, dir.path / "tail.gaf");
    fs::resize_file(dir.path / "tail.gaf", fs::file_size(demo) + (std::uintmax_t{4} << 30));  // sparse
    fs::create_directories(dir.path / "plain");
    ASSERT_EQ(run_zeftil({demo.string()}, dir.path / "plain").exit_status, 0);
    const std::pair<std::string, std::vector<std::string>> cases[] = {{"/dev/zero", {}},
                                                                      {"../tail.gaf", list_dir(dir.path / "plain")}};
    for (const auto& [archive, files] : cases) {
        SCOPED_TRACE(archive);
        fs::create_directories(dir.path / "out");
        const RunResult r = run_zeftil({archive}, dir.path / "out", Limits{.cpu_seconds = 5});
        EXPECT_EQ(r.said(), Said(0, "", ""));
        EXPECT_EQ(list_dir(dir.path / "out"), files);
        for (const std::string& name : files) EXPECT_EQ(read_file(dir.path / "out" / name), read_file(dir.path / "plain" / name));
        EXPECT_LT(r.peak_kib, kMemoryBoundKib);
        fs::remove_all(dir.path / "out");
    }
}

// An archive read through a pipe is kept from its first byte as far as its
// entries reach. Its table names the entry stored last first, so the next
// entry lies more than a read block (64 KiB) behind the bytes read: both
// come out whole.
TEST(Faults, APipeReadBackwardsGivesWhatTheFileGives) {
    const gafbuild::Frame wide = pattern(700, 400), small = pattern(5, 3);
    Bytes archive = gafbuild::build_gaf(std::vector<gafbuild::Entry>{{"wide", {wide}, {}}, {"small", {small}, {}}});
    const std::uint32_t first = zeftil::get_u32(archive, 12), second = zeftil::get_u32(archive, 16);
    put_u32(archive, 12, second);
    put_u32(archive, 16, first);
    ASSERT_GT(second - first, 64u << 10);
    for (const OutputFormat format : {OutputFormat::tga, OutputFormat::bmp}) {
        ScratchDir dir;
        const RunResult r = run_zeftil(args_for(format, "/dev/stdin"), dir.path, Limits{.in_bytes = &archive});
        EXPECT_EQ(r.said(), Said(0, "", ""));
        const std::string small_name = "small" + extension(format), wide_name = "wide" + extension(format);
        EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{small_name, wide_name}));
        EXPECT_EQ(read_file(dir.path / small_name), image_of(format, small));
        EXPECT_EQ(read_file(dir.path / wide_name), image_of(format, wide));
    }
}

// 32767 x 32767 pixels from 64 KiB: a run-length frame whose every row is
// empty, 2 bytes. Its image would take 3 GiB. As a composite, 64 table slots
// name that frame: 2^36 pixels to draw.
Bytes huge_archive(bool composite = false) {
    constexpr std::size_t kFrameAt = zeftil::kOffsetTableAt + zeftil::kOffsetSize + zeftil::kEntryHeaderSize + zeftil::kFrameSlotSize;
    constexpr std::size_t kDataAt = kFrameAt + zeftil::kFrameHeaderSize, kSlots = 64;
    Bytes archive = archive_of("huge", frame(1, 1, {0}));
    archive.resize(kDataAt);
    std::size_t frame_at = kFrameAt;
    if (composite) {
        put_u16(archive, kFrameAt + zeftil::kWidthAt, 0x7FFF);
        put_u16(archive, kFrameAt + zeftil::kHeightAt, 0x7FFF);
        put_u16(archive, kFrameAt + zeftil::kSubFrameCountAt, kSlots);
        frame_at = kDataAt + 4 * kSlots;
        archive.resize(frame_at + zeftil::kFrameHeaderSize, 0);
        for (std::size_t n = 0; n < kSlots; ++n) put_u32(archive, kDataAt + 4 * n, static_cast<std::uint32_t>(frame_at));
        put_u32(archive, frame_at + zeftil::kPixelOffsetAt, static_cast<std::uint32_t>(archive.size()));
    }
    put_u16(archive, frame_at + zeftil::kWidthAt, 0x7FFF);
    put_u16(archive, frame_at + zeftil::kHeightAt, 0x7FFF);
    archive[frame_at + zeftil::kCompressionAt] = 1;
    archive.resize(archive.size() + 2 * 0x7FFF, 0);
    return archive;
}

TEST(Faults, HugeFramesAreDrawnARowAtATime) {
    for (const bool composite : {false, true}) {
        SCOPED_TRACE(composite ? "composite" : "run-length");
        ScratchDir dir;
        write_file(dir.path / "in.gaf", huge_archive(composite));
        const RunResult r = run_zeftil({"in.gaf"}, dir.path, Limits{.file_size = 8 << 20, .cpu_seconds = 20});
        EXPECT_EQ(r.said(), Said(1, "", "ERROR writing huge.tga: write failed: File too large\n"));
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.gaf"});
        EXPECT_LT(r.cpu_seconds, 10);
        EXPECT_LT(r.peak_kib, kMemoryBoundKib);
    }
}

// An archive read from a pipe is kept in memory as far as its entries reach:
// under an address-space limit the later entries cannot be had, and each says
// so; none ends the run.
TEST(Faults, MemoryRunningOutFailsTheEntriesItStops) {
    if (!kMeasuresMemory) GTEST_SKIP() << "the sanitizers reserve address space of their own";
    if (!emulator().empty())
        GTEST_SKIP() << "the emulator (" << emulator().front() << ") accepts an address-space limit but does not apply it "
                     << "to the program it runs";
    constexpr int kEntries = 16;
    std::vector<gafbuild::Entry> entries;
    for (int i = 0; i < kEntries; ++i) entries.push_back({std::string(1, 'e').append(std::to_string(i)), {frame(1, 1, {0})}, {}});
    Bytes archive = gafbuild::build_gaf(entries);
    for (int i = 0; i < kEntries; ++i) {  // each 4096 x 1024, one after the other at the end
        const std::size_t at = zeftil::get_u32(archive, zeftil::get_u32(archive, zeftil::kOffsetTableAt + 4 * i) + zeftil::kFrameOffsetAt);
        put_u16(archive, at + zeftil::kWidthAt, 4096);
        put_u16(archive, at + zeftil::kHeightAt, 1024);
        put_u32(archive, at + zeftil::kPixelOffsetAt, static_cast<std::uint32_t>(archive.size() + (static_cast<std::size_t>(i) << 22)));
    }
    archive.resize(archive.size() + (std::size_t{kEntries} << 22));
    ScratchDir dir;
    const RunResult r = run_zeftil({"/dev/stdin"}, dir.path, Limits{.address_space = 96 << 20, .in_bytes = &archive});
    std::string expected;
    const std::size_t written = list_dir(dir.path).size();
    for (std::size_t i = written; i < kEntries; ++i)
        expected += "ERROR reading /dev/stdin: entry " + std::to_string(i) + " \"e" + std::to_string(i) + "\": Cannot allocate memory\n";
    EXPECT_EQ(r.said(), Said(1, "", expected));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, std::size_t{kEntries});
}

TEST(Faults, AnInterruptedRunRemovesItsTemporaryFile) {
    // The huge image takes seconds to write: the signal comes as soon as its
    // temporary file shows. Should the run end first, it ends without the
    // signal, and the test fails rather than pass unseen.
    ScratchDir dir;
    write_file(dir.path / "in.gaf", huge_archive());
    std::vector<std::string> command = emulator();
    command.insert(command.end(), {ZEFTIL_BINARY, "in.gaf"});
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit one_gib{rlim_t{1} << 30, rlim_t{1} << 30};
        if (chdir(dir.path.c_str()) == 0 && setrlimit(RLIMIT_FSIZE, &one_gib) == 0) execv(argv[0], argv.data());
        _exit(121);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (list_dir(dir.path).size() < 2) continue;
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        break;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"in.gaf"});
}

// The temporary file is a new file or none: a symbolic link in its way is
// neither followed nor replaced, and the write goes to another name. A close
// that fails is a failed write.
TEST(Faults, TheTemporaryFileIsNewAndClosedWithCare) {
    const ScratchDir here(true);
    write_file("victim", {'v'});
    const zeftil::RowSource rows = [](std::size_t, std::span<std::uint8_t> row) {
        std::fill(row.begin(), row.end(), 249);
        return true;
    };
    shim::plant = "victim";
    EXPECT_TRUE(zeftil::write_image_file("x.tga", OutputFormat::tga, {1, 1}, rows).ok());
    EXPECT_EQ(read_file("victim"), Bytes{'v'});
    EXPECT_FALSE(fs::is_symlink("x.tga"));
    EXPECT_EQ(list_dir(".").size(), 3u);  // and the link

    shim::fail_close = true;
    const zeftil::WriteStatus status = zeftil::write_image_file("x.tga", OutputFormat::tga, {2, 1}, rows);
    shim::fail_close = false;
    EXPECT_EQ(zeftil::write_message("x.tga", status), "ERROR writing x.tga: close failed: Input/output error\n");
    EXPECT_EQ(read_file("x.tga").size(), 21u);
    EXPECT_EQ(list_dir(".").size(), 3u);
}

// Where Windows refuses to replace the archive while it is open, the image
// that is to replace it is written whole and put in place once the last
// entry is written and the archive closed.
TEST(Faults, AnImageThatIsToReplaceTheArchiveWaitsForItsClose) {
    const ScratchDir here(true);
    const gafbuild::Frame a = pattern(3, 3), b = pattern(4, 2);
    write_file("a.tga", gafbuild::build_gaf(std::vector<gafbuild::Entry>{{"a", {a}, {}}, {"b", {b}, {}}}));
    shim::refuse_rename_to = "a.tga";
    EXPECT_EQ(convert_here("a.tga"), std::pair(zeftil::RunStatus::ok, std::string()));
    EXPECT_EQ(shim::refuse_rename_to, "");
    EXPECT_EQ(list_dir("."), (std::vector<std::string>{"a.tga", "b.tga"}));
    EXPECT_EQ(read_file("a.tga"), image_of(OutputFormat::tga, a));
    EXPECT_EQ(read_file("b.tga"), image_of(OutputFormat::tga, b));
}

// A read that fails while the rows are read fails the entry, with the
// system's reason, and leaves no file.
TEST(Faults, AReadThatFailsWhileRowsAreRead) {
    const ScratchDir here(true);
    write_file("in.gaf", archive_of("s", pattern(600, 600)));
    shim::fail_read_of = 84 + 180000;  // a row in the middle of the pixels, which start at 84
    const auto result = convert_here("in.gaf");
    shim::fail_read_of = UINT64_MAX;
    EXPECT_EQ(result.first, zeftil::RunStatus::entries_failed);
    EXPECT_EQ(result.second, "ERROR reading in.gaf: entry 0 \"s\": Input/output error\n");
    EXPECT_EQ(list_dir("."), std::vector<std::string>{"in.gaf"});
}

// An archive cut short after its entry was read: each row reads as it was or
// fails, whatever bytes the reads before left in memory. The cut falls in the
// middle of a row.
TEST(Faults, AnArchiveCutShortWhileItIsRead) {
    const gafbuild::Frame tall = pattern(100, 3000);
    const ScratchDir here(true);
    write_file("in.gaf", archive_of("tall", tall));
    zeftil::GafArchive archive;
    zeftil::GafEntry entry;
    ASSERT_EQ(zeftil::load_gaf("in.gaf", archive).error, zeftil::ArchiveError::none);
    ASSERT_EQ(zeftil::read_entry(archive, 0, entry).error, zeftil::EntryError::none);
    fs::resize_file("in.gaf", entry.frame.dataAt + 20050);
    std::size_t failed = 0;
    Bytes row(100);
    for (std::size_t y = 3000; y-- > 0;) {
        const bool read = zeftil::read_row(archive, entry.frame, y, row).error == zeftil::EntryError::none;
        failed += read ? 0 : 1;
        EXPECT_TRUE(!read || std::equal(row.begin(), row.end(), tall.pixels.begin() + static_cast<std::ptrdiff_t>(100 * y))) << y;
    }
    EXPECT_GT(failed, 0u);
}

}  // namespace
