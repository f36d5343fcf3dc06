/*
 * Builds the tests' inputs and expected outputs, and runs the built program as a child process.
 * Frames, patterned pictures and one-entry archives are made through gafbuild. image_of lays out
 * from kPalette the TGA or BMP file a frame should become, and pixels_of reads a frame back row by
 * row through zeftil's reader. run_zeftil captures standard output and error in a scratch
 * directory of its own. It has start_and_wait start the program: CreateProcessW on Windows, or
 * fork and execv on POSIX with optional limits, piped input or a small tmpfs. It then reads the
 * captures back through captured.
 */
#include "support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "native.h"
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>

namespace testing_support {

// Aggregate initialisation in gafbuild::Frame's member order; the two zeros and the two trailing
// empty members are left zero or empty.
gafbuild::Frame frame(int width, int height, Bytes pixels, std::uint8_t transparency, bool compressed) {
    return {static_cast<std::int16_t>(width), static_cast<std::int16_t>(height), 0, 0, transparency, compressed,
            std::move(pixels), {}, {}};
}

gafbuild::Frame pattern(int width, int height, bool compressed) {
    Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Each step adds 7, kept to the low byte: pixels 0, 1 and 2 are 0, 7 and 14, and pixel 37 is
    // 259, stored as 3. The i / 251 term adds one more for every 251 pixels.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return frame(width, height, std::move(pixels), 0, compressed);
}

Bytes archive_of(const std::string& name, const gafbuild::Frame& f) {
    const std::vector<gafbuild::Entry> entries = {{name, {f}, {}}};
    return gafbuild::build_gaf(entries);
}

// RRGGBB, sixteen entries a line, typed from the game's palette table.
const std::uint32_t kPalette[256] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x4F657D, 0x8399B1, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000,
    0xFFEBF3, 0xEBC7D3, 0xD7A3B3, 0xC38797, 0xAF6F7F, 0x9B5B63, 0x8B474F, 0x7B3B47, 0x6F333B, 0x632B33, 0x57232B, 0x4B1B27, 0x3B171F, 0x2F0F17, 0x230B0F, 0x17070B,
    0x73FFDF, 0x57E7BF, 0x43CF9F, 0x2FB783, 0x1F9F67, 0x138B4F, 0x0F773F, 0x0B6B37, 0x075F2F, 0x07532B, 0x004727, 0x003F23, 0x00331B, 0x002717, 0x001B0F, 0x00130B,
    0xE3EFFF, 0xC7DFE7, 0xAFCFCB, 0x93B7A7, 0x7F9F83, 0x6B8767, 0x5F6F53, 0x5F6347, 0x5B573B, 0x534333, 0x473B2B, 0x3B3323, 0x2F2B1B, 0x231F13, 0x17130F, 0x0B0B07,
    0xFBFBD7, 0xDFDFB7, 0xC3C39B, 0xABAB83, 0x93936F, 0x777757, 0x636343, 0x535333, 0x434323, 0x333317, 0x23230F, 0x1B1B07, 0x171707, 0x131300, 0x0F0F00, 0x0B0B00,
    0xFBFBFB, 0xEBEBEB, 0xDBDBDB, 0xCBCBCB, 0xBBBBBB, 0xABABAB, 0x9B9B9B, 0x8B8B8B, 0x7B7B7B, 0x6B6B6B, 0x5B5B5B, 0x4B4B4B, 0x3B3B3B, 0x2B2B2B, 0x1F1F1F, 0x0F0F0F,
    0xEBF3FF, 0xCBE3FF, 0xAFCFFF, 0x97B3FF, 0x7B97FF, 0x677FFF, 0x536BEF, 0x3F5BE3, 0x334BD7, 0x233BCB, 0x172FAF, 0x0F2797, 0x071F7B, 0x071763, 0x000F47, 0x000B2F,
    0xE3F7FF, 0xBFDBE7, 0x9FBFCF, 0x83A7B7, 0x6B8FA3, 0x53778B, 0x3F5F73, 0x2F4B5F, 0x273F57, 0x23374F, 0x1F2F47, 0x1B273F, 0x171F37, 0x131B2F, 0x0F1327, 0x0B0F1F,
    0xD7EFFF, 0xBBE3EF, 0x9BCBDF, 0x83B7CF, 0x6BA3C3, 0x538FB3, 0x3F7BA3, 0x2F6B97, 0x235B87, 0x1B4B77, 0x133F67, 0x0B3357, 0x072747, 0x001B37, 0x001327, 0x000B1B,
    0xFFE7FF, 0xE7C7EB, 0xD3ABD7, 0xBB93C3, 0xA77BB3, 0x8F639F, 0x774B8F, 0x633B7F, 0x4F2B6F, 0x431F63, 0x371757, 0x2B0F47, 0x1F073B, 0x13002B, 0x0B001F, 0x070013,
    0xD7FFA7, 0xABE77F, 0x83D35B, 0x67BF3F, 0x4BAB2B, 0x43972B, 0x378727, 0x2F771B, 0x2B6713, 0x235B0F, 0x1F4F0B, 0x1B4307, 0x173300, 0x0F2700, 0x0B1B00, 0x070F00,
    0xFFE39F, 0xE3C773, 0xCBAF53, 0xB3973F, 0x9B832F, 0x836F23, 0x6B5B17, 0x53470F, 0x4B3B0B, 0x433307, 0x3B2B07, 0x372300, 0x2F1B00, 0x271300, 0x1F0F00, 0x1B0B00,
    0xFFFFA3, 0xFBF383, 0xF7E367, 0xF3D34F, 0xEFBB33, 0xEFA71B, 0xEB8F13, 0xE77B0F, 0xDF4F07, 0xD72300, 0xBF1F00, 0xA71B00, 0x931700, 0x7B1300, 0x631300, 0x4F0F00,
    0xFFFF00, 0xFFBF00, 0xFF8300, 0xFF4700, 0xD32B00, 0xAB1700, 0x7F0700, 0x570000, 0xDFCBFF, 0xBB9FDF, 0x9B77BF, 0x7F579F, 0x673B7F, 0x4B235F, 0x33133F, 0x1B071F,
    0xD3DBFF, 0x879FF7, 0x436FEF, 0x1747E7, 0x0B2BBB, 0x07178F, 0x000763, 0x000037, 0x7BFF77, 0x53DF4F, 0x33BF2B, 0x1B9F13, 0x1B7F0B, 0x175F07, 0x133F00, 0x0B1F00,
    0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0xC1CCD9, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// The layouts typed out field by field, little-endian; rows bottom row first,
// each pixel blue, green, red, BMP rows padded with zeros to a multiple of 4.
Bytes image_of(zeftil::OutputFormat format, const gafbuild::Frame& f) {
    // Read as unsigned 16-bit values, so the sizes are never negative here.
    const std::uint32_t width = static_cast<std::uint16_t>(f.Width), height = static_cast<std::uint16_t>(f.Height);
    const bool bmp = format == zeftil::OutputFormat::bmp;
    // BMP rows round up to a multiple of 4 bytes; a width of 37 gives 111 bytes, padded to (111 +
    // 3) / 4 * 4 = 112.
    const std::uint32_t row = bmp ? (3 * width + 3) / 4 * 4 : 3 * width;
    Bytes out;
    // Writes `value` little-endian. Positions from the fifth on are zeros, so put(0, 16) writes
    // sixteen zero bytes. The i < 4 guard keeps the shift below 32 bits.
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(i < 4 ? value >> 8 * i : 0));
    };
    if (bmp) {
        // 54 is the 14-byte file header plus the 40-byte info header; 'B' | 'M' << 8 writes "B"
        // then "M".
        put('B' | 'M' << 8, 2), put(54 + row * height, 4), put(0, 4), put(54, 4);  // file size; reserved; pixels at 54
        put(40, 4), put(width, 4), put(height, 4), put(1, 2), put(24, 2);         // info header: size, planes 1, 24 bits
        put(0, 4), put(row * height, 4), put(0, 16);  // no compression; pixel bytes; resolutions, colours 0
    } else {
        // Together with the next line this makes the 18-byte TGA header: 2 + 1 + 9 + 2 + 2 + 1 +
        // 1.
        put(0, 2), put(2, 1), put(0, 9);  // no identifier, no colour map; type 2 (true colour); no map, origin 0, 0
        put(width, 2), put(height, 2), put(24, 1), put(0, 1);  // 24 bits; descriptor 0: bottom row first
    }
    // Counts y from height - 1 down to 0 without unsigned wrap-around. The frame's last row,
    // listed last, goes out first.
    for (std::size_t y = height; y-- > 0;) {
        // The low byte of RRGGBB goes first, so each pixel is written blue, green, red.
        for (std::size_t x = 0; x < width; ++x) put(kPalette[f.pixels[y * width + x]], 3);
        // Writes nothing for TGA, where row equals 3 * width; for a BMP width of 37 it writes one
        // byte.
        put(0, static_cast<int>(row - 3 * width));
    }
    return out;
}


// Rows are read from the last up to the first, each into its own place in `all`. The first row
// read with an error makes the result empty. A width of 0 skips the loop.
Bytes pixels_of(zeftil::GafArchive& archive, zeftil::GafFrame& frame) {
    const auto width = static_cast<std::size_t>(std::max<int>(frame.Width, 0));
    Bytes all(width * static_cast<std::size_t>(std::max<int>(frame.Height, 0)));
    for (std::size_t y = static_cast<std::size_t>(frame.Height); width > 0 && y-- > 0;) {
        const std::span<std::uint8_t> row(all.data() + y * width, width);
        if (zeftil::read_row(archive, frame, y, row).error != zeftil::EntryError::none) return {};
    }
    return all;
}

std::string extension(zeftil::OutputFormat format) { return format == zeftil::OutputFormat::tga ? ".tga" : ".bmp"; }

std::vector<std::string> args_for(zeftil::OutputFormat format, const std::string& path) {
    // Only BMP needs a flag; without one the program is expected to write TGA.
    if (format == zeftil::OutputFormat::bmp) return {"-b", path};
    return {path};
}

// A file that cannot be opened gives an empty result, since the stream then yields no characters.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    // Throws, so a test whose input cannot be written stops there instead of running on a missing
    // or stale file.
    if (!gafbuild::save(path.string(), bytes)) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        // u8string keeps the names in UTF-8 on Windows as well. Sorting makes the list independent
        // of the directory's iteration order.
        const std::u8string name = item.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir(bool enter) {
    std::random_device random;
    // create_directory returns false when the name already exists, so a clash just tries another
    // random name, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = std::filesystem::temp_directory_path() / ("zeftil-test-" + std::to_string(random()));
        if (!std::filesystem::create_directory(path)) continue;
        if (enter) {
            // `left` is set only here; the destructor returns to it only when it is not empty.
            left = std::filesystem::current_path();
            std::filesystem::current_path(path);
        }
        return;
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep the destructor from throwing. The directory is left before it
    // is removed, so it is no longer the current one.
    std::error_code ec;
    if (!left.empty()) std::filesystem::current_path(left, ec);
    std::filesystem::remove_all(path, ec);
}

namespace {

// Standard output and error as the parent reads them back from their files.
// On Windows they are text, every line ending in CR LF: each CR LF becomes
// LF, and a LF without its CR is marked, so it cannot pass unseen.
std::string captured(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    std::string text(bytes.begin(), bytes.end());
#ifdef _WIN32
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR followed by LF is dropped, so CR LF becomes LF; a CR on its own is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        // For example, "a\nb" becomes "a<LF without CR>\nb".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += "<LF without CR>";
        lines += text[i];
    }
    text = lines;
#endif
    return text;
}

#ifdef _WIN32

// One argument for the command line, in quotes; what the C runtime would
// split differently (a quote, a backslash before the closing quote) is
// refused rather than escaped.
std::string quote(const std::string& arg) {
    if (arg.find('"') != std::string::npos || arg.ends_with('\\'))
        throw std::invalid_argument("cannot quote " + arg);
    return '"' + arg + '"';
}

// A file the child inherits as its standard output or error.
HANDLE inheritable_file(const std::filesystem::path& path) {
    // bInheritHandle TRUE lets CreateProcessW pass the handle to the child; CREATE_ALWAYS starts
    // the capture empty.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// The RunResult goes unused here, so peak_kib and cpu_seconds stay 0 on Windows.
int start_and_wait(const std::vector<std::string>& args, const std::filesystem::path& cwd, const Limits& limits,
                   const std::filesystem::path& out_path, const std::filesystem::path& err_path, RunResult&) {
    // No resource limits to set for a child process here.
    if (limits.file_size >= 0 || limits.address_space >= 0 || limits.cpu_seconds >= 0 || limits.out_file ||
        limits.disk_bytes >= 0 || limits.in_bytes)
        throw std::logic_error("Limits work on POSIX only");
    // The wide call, so that arguments outside the ANSI code page reach the
    // child whole.
    const std::filesystem::path program = std::filesystem::absolute(ZEFTIL_BINARY);
    std::string command = quote(program.string());
    for (const std::string& a : args) command += ' ' + quote(a);
    std::wstring wide_command = zeftil::utf8_to_wide(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The child gets no standard input.
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = inheritable_file(out_path);
    startup.hStdError = inheritable_file(err_path);
    PROCESS_INFORMATION child{};
    // Wine on a loaded machine now and then fails a start: a few more tries.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) Sleep(500);
        // Inheriting handles must be on for the two capture files to reach the child. The command
        // line is passed as a writable buffer because CreateProcessW may change it.
        started = CreateProcessW(program.c_str(), wide_command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                                 &startup, &child);
    }
    // The parent's copies are closed whether or not the start worked, before the throw below, so
    // they do not stay open.
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (!started) throw std::runtime_error("cannot start " + program.string());
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // A crash ends a process with an exception code (0xC0000005 and the
    // like): negative, as a signal would be, never an exit code.
    if ((code & 0xF0000000u) == 0xC0000000u) return -1;
    return static_cast<int>(code & 0xFF);
}

}  // namespace

// Windows has no permission bits or umask to report; the code page is the process's ANSI one.
std::optional<unsigned> permission_bits(const std::filesystem::path&) { return std::nullopt; }
std::optional<unsigned> new_file_permission_bits() { return std::nullopt; }
unsigned active_code_page() { return GetACP(); }

namespace {

#else

// Starts the program in the child process: never returns.
[[noreturn]] void exec_zeftil(std::vector<char*>& argv, const std::filesystem::path& cwd, const Limits& limits, int out,
                              int err, int in) {
    // Exit statuses 120 and 121 tell a failed chdir from a failed execv. _exit skips the exit
    // handlers and buffers copied from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(120);
    if (in >= 0) dup2(in, 0);
    // Opened for writing without O_CREAT or O_TRUNC, so the named file must already exist.
    if (limits.out_file) out = open(limits.out_file, O_WRONLY);
    dup2(out, 1);
    dup2(err, 2);
    // Soft and hard limits both get the value; -1 leaves that resource alone. They are set in the
    // child only, just before execv.
    for (auto [resource, value] : {std::pair{RLIMIT_FSIZE, limits.file_size}, std::pair{RLIMIT_AS, limits.address_space},
                                   std::pair{RLIMIT_CPU, limits.cpu_seconds}}) {
        const rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        if (value >= 0) setrlimit(resource, &r);
    }
    execv(argv[0], argv.data());
    _exit(121);
}

// In the child: mounts the small file system over `cwd`, runs the program
// there and copies back what it leaves; never returns.
[[noreturn]] void exec_on_small_disk(std::vector<char*>& argv, const std::filesystem::path& cwd, const Limits& limits,
                                     int out, int err, int in) {
    namespace fs = std::filesystem;
    // Opened before the mount, so this descriptor still reaches the real directory once the tmpfs
    // hides it.
    const int real = open(cwd.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string size = "size=" + std::to_string(limits.disk_bytes);
    // A new mount namespace, with / made private recursively, keeps the tmpfs from showing up in
    // the parent's view. Any failure exits with kNoSmallDisk.
    if (real < 0 || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("zeftil-test", cwd.c_str(), "tmpfs", 0, size.c_str()) != 0)
        _exit(kNoSmallDisk);
    const fs::path hidden = "/proc/self/fd/" + std::to_string(real);  // the directory under the mount
    fs::copy(hidden, cwd, fs::copy_options::recursive);
    // A second fork, so this process is still there to copy the results back after the program
    // ends.
    const pid_t pid = fork();
    if (pid == 0) exec_zeftil(argv, cwd, limits, out, err, in);
    int status = 0;
    waitpid(pid, &status, 0);
    // The real directory is emptied first, so files the program removed are gone there too, then
    // refilled from the tmpfs.
    for (const fs::directory_entry& item : fs::directory_iterator(hidden)) fs::remove_all(item.path());
    fs::copy(cwd, hidden, fs::copy_options::recursive);
    // Death by a signal becomes 128 plus its number, as a shell reports it; SIGKILL (9) gives 137.
    // The outer parent therefore sees an exit status.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int start_and_wait(const std::vector<std::string>& args, const std::filesystem::path& cwd, const Limits& limits,
                   const std::filesystem::path& out_path, const std::filesystem::path& err_path, RunResult& run) {
    // argv is the emulator's words, then the binary, then `args`. Its pointers point into
    // `copies`, which is not changed after this, and the list ends with nullptr for execv.
    std::vector<std::string> copies = emulator();
    copies.push_back(ZEFTIL_BINARY);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in[2] = {-1, -1};
    if (limits.in_bytes && pipe(in) != 0) throw std::runtime_error("cannot make a pipe");
    // Forks only when both capture files opened; otherwise pid is -1 and the call throws.
    const pid_t pid = out < 0 || err < 0 ? -1 : fork();
    if (pid < 0) throw std::runtime_error("cannot start the program");
    if (pid == 0) {
        // The child drops the pipe's write end, so the program sees end of input once the parent
        // closes its own.
        if (in[1] >= 0) close(in[1]);
        if (limits.disk_bytes >= 0) exec_on_small_disk(argv, cwd, limits, out, err, in[0]);
        exec_zeftil(argv, cwd, limits, out, err, in[0]);
    }
    close(out);
    close(err);
    if (limits.in_bytes) {
        // Fed while the program reads; whatever it leaves unread is dropped.
        close(in[0]);
        // Ignoring SIGPIPE makes a write to a program that stopped reading fail with an error,
        // rather than kill the test. The loop then stops.
        std::signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < limits.in_bytes->size();) {
            // Writes may be partial; `at` advances by what each one took.
            const ssize_t n = write(in[1], limits.in_bytes->data() + at, limits.in_bytes->size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(in[1]);
    }
    int status = 0;
    rusage usage{};
    // wait4 also returns the child's resource usage. Its ru_maxrss is counted in kilobytes on
    // Linux.
    wait4(pid, &status, 0, &usage);
    run.peak_kib = usage.ru_maxrss;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A signal gives its negative number, SIGSEGV (11) giving -11; otherwise the exit status.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

std::optional<unsigned> permission_bits(const std::filesystem::path& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mode & 0777;
}

std::optional<unsigned> new_file_permission_bits() {
    // The umask can only be read by setting it, so 022 is set and the old mask put back. A mask of
    // 022 gives 0644.
    const mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

unsigned active_code_page() { return 0; }

namespace {

#endif

}  // namespace

// The build lists the emulator's words as string literals, each followed by
// a comma.
#ifndef ZEFTIL_EMULATOR
#define ZEFTIL_EMULATOR
#endif
const std::vector<std::string>& emulator() {
    // An empty ZEFTIL_EMULATOR gives an empty list, so nothing goes before the program.
    static const std::vector<std::string> words = {ZEFTIL_EMULATOR};
    return words;
}

std::pair<zeftil::RunStatus, std::string> convert_here(const std::string& path, long fail_after) {
    zeftil::GafArchive archive;
    // Allocation failures are armed only after the archive is loaded, so loading's allocations are
    // not counted. Each reported line is appended without a separator.
    if (zeftil::load_gaf(path, archive).error != zeftil::ArchiveError::none) return {zeftil::RunStatus::archive_unusable, ""};
    fail_allocation_after(fail_after);
    std::string said;
    const auto report = [&said](std::string_view line) { said += line; };
    return {zeftil::convert_archive(archive, path, zeftil::OutputFormat::tga, report), said};
}

RunResult run_zeftil(const std::vector<std::string>& args, const std::filesystem::path& cwd, Limits limits) {
    // The captures live in a scratch directory of their own, apart from `cwd`, where the program
    // writes its files; it is removed on return.
    const ScratchDir captures;
    RunResult run;
    run.exit_status = start_and_wait(args, cwd, limits, captures.path / "out", captures.path / "err", run);
    run.out = captured(captures.path / "out");
    run.err = captured(captures.path / "err");
    return run;
}

}  // namespace testing_support
