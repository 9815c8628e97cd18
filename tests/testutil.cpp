/*
 * Gives the tests scratch folders, child processes and readers for the pictures that programs
 * write. At start-up a static object makes a folder for the whole process and names it in TMPDIR,
 * so temporary folders made later land inside it. Programs are run by fork and exec with their
 * output caught through pipes, while inchild runs a function in a forked copy and sends its result
 * back as text. The PNG and GIF readers fill plain structs of pixels, which the golden checks
 * compare with stored pictures, keeping a copy of any picture that differs.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "screen.h"

extern char **environ;

tempfolder::tempfolder()
{
    // An empty TMPDIR counts as unset, as otherwise the folder would be made directly under the
    // root.
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/surftest.XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer that ends in
    // a null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        std::abort();
    path = name.data();
}

tempfolder::~tempfolder()
{
    // Put write permission back first: some tests take it away.
    std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    // The semicolon in the command lets rm run even when chmod fails, and the status tested here
    // is that of rm. A failure is only reported, since a destructor has no test result to return.
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

namespace {

// Each test runs as a process of its own (ctest starts one per test), and
// each such process gets a temporary folder of its own as TMPDIR before any
// test begins: the library, the command and every program a test starts put
// their scratch files there by default, and the command tells of scratch
// files that killed runs left in its folder. In the machine's shared /tmp a
// test would hear of another test's killed run. Only the process that made
// the folder removes it, not a forked child that exits.
struct processscratch {
    // Taken in the process that makes the folder. A forked child inherits the same number, which
    // then differs from its own getpid().
    pid_t owner = ::getpid();
    // A pointer and not a member object, because a member would be destroyed, and the folder
    // removed with it, in a child that exits normally.
    tempfolder *folder = nullptr;
    processscratch()
    {
        // Must come before TMPDIR is set below: this folder is made in the outer temporary folder,
        // and the later ones inside this one.
        folder = new tempfolder;
        // Open to all as /tmp is, for the tests that run a program as
        // another user.
        ::chmod(folder->path.c_str(), 01777);
        // The folder's own mode is not enough, as another user must also be able to pass through
        // the folders above it.
        opentoothers(folder->path);
        ::setenv("TMPDIR", folder->path.c_str(), 1);
    }
    ~processscratch()
    {
        if (::getpid() == owner)
            delete folder;
    }
};
const processscratch ownprocessscratch;

}  // namespace

inside::inside(const std::string &dir)
{
    char buf[4096];
    // The old folder has to be read before the change, and the || keeps that order. Either failure
    // aborts, because a test would otherwise write its files in the wrong place.
    if (!::getcwd(buf, sizeof buf) || ::chdir(dir.c_str()) != 0)
        std::abort();
    before = buf;
}

inside::~inside()
{
    // Objects of this kind must be undone in the reverse order of their making, as nested scopes
    // do, or the process ends up in the wrong folder.
    if (::chdir(before.c_str()) != 0)
        std::abort();
}

pngimage readpng(const std::string &path)
{
    pngimage img;
    png_image image;
    // The simplified interface of libpng requires the struct to be zeroed and its version set
    // before the first call. It serves here only to turn away what does not begin as a readable
    // PNG.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return img;
    // Read the raw palette and indices with the low-level reader, so that
    // the test sees exactly what the file holds, not a conversion of it.
    png_image_free(&image);

    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Declared before setjmp, so that a jump back from a libpng error does not skip over their
    // construction and they are still destroyed on return.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> rowptrs;
    // libpng reports errors by jumping back to this point, so this branch is the clean-up for
    // every libpng call below it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        img.ok = false;
        return img;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return img;
    }
    png_set_packing(png);  // one byte per index whatever the bit depth
    // Makes the packing request take effect and has to precede the reading of rows. A row of 640
    // pixels at 4 bits is 320 bytes in the file but 640 bytes once unpacked, and the row buffers
    // have one byte per pixel.
    png_read_update_info(png, info);
    img.width = int(png_get_image_width(png, info));
    img.height = int(png_get_image_height(png, info));
    png_colorp pal;
    int count = 0;
    png_get_PLTE(png, info, &pal, &count);
    for (int n = 0; n < count; ++n) {
        img.palette.push_back(pal[n].red);
        img.palette.push_back(pal[n].green);
        img.palette.push_back(pal[n].blue);
    }
    // The rows get their final size before pointers to them are taken, since resizing afterwards
    // would leave those pointers dangling. At the end they are joined, so pixel (x, y) is index[y
    // * width + x].
    rows.assign(size_t(img.height), std::vector<uint8_t>(size_t(img.width)));
    for (auto &r : rows)
        rowptrs.push_back(r.data());
    png_read_image(png, rowptrs.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    for (auto &r : rows)
        img.index.insert(img.index.end(), r.begin(), r.end());
    img.ok = true;
    return img;
}

namespace {

// Everything that comes through fd until its other end is closed.
std::string drain(int fd)
{
    std::string data;
    char buf[4096];
    ssize_t n;
    // read returns 0 only when every copy of the write end is closed, so a caller must close its
    // own copy first or wait here for ever. An error ends the loop just as the end of the data
    // does.
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        data.append(buf, size_t(n));
    return data;
}

}  // namespace

bool becomenobody()
{
    // A process that is not root has nothing to give up, and that counts as success.
    if (::geteuid() != 0)
        return true;
    // The user goes last: once root is given up, the process may no longer change its groups.
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

runresult runcommand(const std::string &program, const std::vector<std::string> &args,
                     const std::string &dir, const std::vector<std::string> &env, int seconds,
                     bool unprivileged)
{
    runresult result;
    int errpipe[2], outpipe[2];
    if (::pipe(errpipe) != 0)
        return result;
    if (::pipe(outpipe) != 0) {
        ::close(errpipe[0]);
        ::close(errpipe[1]);
        return result;
    }
    // Built before the fork. The pointers lead into program and args, which outlive the call, and
    // execv needs the closing null.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A temporary folder of this test's own, unless env names one: the
    // command says what killed runs left in its folder, and the machine's
    // /tmp is everybody's.
    static tempfolder ownscratch;
    // The static folder is shared by all calls in this process, and a child that has given up root
    // must be able to reach it.
    opentoothers(ownscratch.path);
    ::chmod(ownscratch.path.c_str(), 01777);
    pid_t pid = ::fork();
    // The child leaves through _exit on every path, so it neither flushes stdio buffers copied
    // from the parent nor runs its destructors. The codes tell the failures apart: 126 for the
    // folder, 125 for giving up root, 127 for the program itself.
    if (pid == 0) {
        ::close(errpipe[0]);
        ::close(outpipe[0]);
        ::dup2(errpipe[1], 2);
        ::dup2(outpipe[1], 1);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // Done while the child still has its rights, and before execv, so a relative program path
        // is looked up from dir.
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        ::unsetenv("SURFRENDER_PNG");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("TMPDIR", ownscratch.path.c_str(), 1);
        // Comes after the settings above, so env can override each of them, TMPDIR included.
        // putenv keeps the pointer itself, which is fine here because the strings live until execv
        // replaces the process.
        for (const std::string &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        ::alarm(unsigned(seconds));
        // The alarm set just above survives execv, so a program that runs too long is ended by
        // SIGALRM unless it handles that signal. Zero seconds means no limit.
        if (unprivileged && !becomenobody())
            ::_exit(125);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(errpipe[1]);
    ::close(outpipe[1]);
    // Standard output first: it may be a whole picture, while a message on
    // standard error always fits the pipe.
    result.out = drain(outpipe[0]);
    ::close(outpipe[0]);
    result.err = drain(errpipe[0]);
    ::close(errpipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal, the alarm's included, gives -1, which no exit code can be.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

runresult runprogram(const std::string &program, const std::string &dir,
                     const std::vector<std::string> &env, int seconds, bool unprivileged)
{
    return runcommand(program, {}, dir, env, seconds, unprivileged);
}

bool fileexists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string readfile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    s << in.rdbuf();
    return s.str();
}

void writefile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

void opentoothers(const std::string &path)
{
    // Every folder from the temporary tree's root down to path.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        // For "/tmp/a/b" the loop visits "/tmp" and "/tmp/a", and the path itself follows after
        // it. The search starts at 1 to skip the root.
        std::string dir = path.substr(0, at);
        struct stat st;
        // Only folders of this user are changed. The added bits 0011 let others pass through a
        // folder without being able to list it.
        if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid())
            ::chmod(dir.c_str(), st.st_mode | 0011);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::chmod(path.c_str(), st.st_mode | 0011);
}

void expectpicture(const pngimage &img)
{
    // A failed ASSERT leaves only this function, not the test that called it; here it keeps the
    // palette loop from reading past the end.
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.height, 480);
    ASSERT_EQ(img.palette.size(), size_t(48));
    for (int n = 0; n < 16; ++n)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(img.palette[size_t(3 * n + c)], palette[n][c]) << "colour " << n;
}

namespace {

// With SURFRENDER_UPDATE_GOLDENS=1, the golden becomes the actual picture:
// true, and nothing is compared.
bool updatedgolden(const std::string &actual, const std::string &golden)
{
    const char *update = std::getenv("SURFRENDER_UPDATE_GOLDENS");
    if (!update || std::string(update) != "1")
        return false;
    // Replaces the golden with the very bytes of the actual file, and the true below tells the
    // caller to skip the comparison.
    writefile(golden, readfile(actual));
    return true;
}

}  // namespace

void expectgolden(const std::string &actual, const std::string &golden, const std::string &name)
{
    if (updatedgolden(actual, golden))
        return;
    pngimage want = readpng(golden), got = readpng(actual);
    ASSERT_TRUE(want.ok) << golden;
    ASSERT_TRUE(got.ok) << actual;
    ASSERT_EQ(got.width, want.width) << golden;
    ASSERT_EQ(got.height, want.height) << golden;
    // The palette and the indices are compared apart, so a picture that looks the same but numbers
    // its colours differently still fails.
    EXPECT_EQ(got.palette, want.palette) << golden;
    size_t differ = 0, first = 0;
    // The count is raised only where a pixel differs, because && stops before it otherwise, so
    // first keeps the position of the first difference.
    for (size_t k = 0; k < got.index.size(); ++k)
        if (got.index[k] != want.index[k] && differ++ == 0)
            first = k;
    if (differ) {
        std::string kept = std::string(BINARY_DIR "/") + name + "_actual.png";
        writefile(kept, readfile(actual));
        // The position is turned back into a column and a row: at width 640, k = 1290 is (10, 2).
        ADD_FAILURE() << golden << ": " << differ << " pixels differ, the first at ("
                      << first % size_t(got.width) << ", " << first / size_t(got.width)
                      << "): colour " << int(got.index[first]) << ", golden "
                      << int(want.index[first]) << "; the picture is kept as " << kept;
    }
}

rgbimage readrgbpng(const std::string &path)
{
    rgbimage img;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return img;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        img.ok = false;
        return img;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    // Only 8 bits per channel are taken, as nothing is converted and the buffer below reserves one
    // byte per channel.
    if ((type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return img;
    }
    img.width = int(png_get_image_width(png, info));
    img.height = int(png_get_image_height(png, info));
    img.channels = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    // The rows lie end to end without padding, each width * channels bytes long, so every row is
    // read straight into its place.
    img.pixels.resize(size_t(img.width) * size_t(img.height) * size_t(img.channels));
    for (int y = 0; y < img.height; ++y)
        png_read_row(png, img.pixels.data() + size_t(y) * size_t(img.width) * size_t(img.channels),
                     nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    img.ok = true;
    return img;
}

void expectrgbgolden(const std::string &actual, const std::string &golden,
                     const std::string &name)
{
    if (updatedgolden(actual, golden))
        return;
    rgbimage want = readrgbpng(golden), got = readrgbpng(actual);
    ASSERT_TRUE(want.ok) << golden;
    ASSERT_TRUE(got.ok) << actual;
    ASSERT_EQ(got.width, want.width) << golden;
    ASSERT_EQ(got.height, want.height) << golden;
    ASSERT_EQ(got.channels, want.channels) << golden;
    size_t differ = 0, first = 0;
    const size_t c = size_t(got.channels);
    // k counts pixels, not bytes: a pixel that differs in several channels counts once, and alpha
    // is compared where there is any.
    for (size_t k = 0; k < got.pixels.size() / c; ++k)
        if (std::memcmp(&got.pixels[k * c], &want.pixels[k * c], c) != 0 && differ++ == 0)
            first = k;
    if (differ) {
        std::string kept = std::string(BINARY_DIR "/") + name + "_actual.png";
        writefile(kept, readfile(actual));
        auto colour = [c](const std::vector<uint8_t> &p, size_t k) {
            std::string text;
            for (size_t i = 0; i < c; ++i)
                text += (i ? "," : "") + std::to_string(p[k * c + i]);
            return text;
        };
        ADD_FAILURE() << golden << ": " << differ << " pixels differ, the first at ("
                      << first % size_t(got.width) << ", " << first / size_t(got.width)
                      << "): " << colour(got.pixels, first) << ", golden "
                      << colour(want.pixels, first) << "; the picture is kept as " << kept;
    }
}

runresult inchild(const std::function<runresult()> &body)
{
    // The body runs in a forked copy, so what it changes in the process, such as its user or its
    // folder, does not reach the tests that follow.
    runresult got;
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return got;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        runresult r;
        // An exception must not leave the child's branch, or the child would carry on as a second
        // copy of the test run.
        try {
            r = body();
        } catch (...) {
            ::_exit(3);
        }
        // The message is the status, a newline and then err: status 0 with "full" is sent as
        // "0\nfull". The out field is not passed on.
        std::string out = std::to_string(r.status) + "\n" + r.err;
        for (size_t at = 0; at < out.size();) {
            // A write to a pipe may take only part of the data, so the loop goes on from where it
            // stopped.
            ssize_t n = ::write(pipefd[1], out.data() + at, out.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    // Read before waiting: a child with more to say than the pipe holds would block in write, and
    // both processes would wait for each other.
    std::string in = drain(pipefd[0]);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the first newline separates, so err may contain newlines of its own. A body that threw
    // sends nothing, and the missing newline gives it away.
    size_t nl = in.find('\n');
    if (!WIFEXITED(status) || nl == std::string::npos) {
        got.status = -2;
        got.err = "the child died or threw (wait status " + std::to_string(status) + ")";
        return got;
    }
    got.status = std::stoi(in.substr(0, nl));
    got.err = in.substr(nl + 1);
    return got;
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // The directory iterator promises no order, so the names are sorted to let tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

int pixelsof(int colour)
{
    const uint8_t *p = screenpixels();
    int n = 0;
    for (int i = 0; i < screenwidth * screenheight; ++i)
        n += p[i] == colour;
    return n;
}

gifmovie readgif(const std::string &path)
{
    gifmovie m;
    int err = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif)
        return m;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        return m;
    }
    m.width = gif->SWidth;
    m.height = gif->SHeight;
    // One canvas serves all frames: each paints its rectangle over what the earlier ones left, and
    // a copy of the whole is kept, so frames of any size can be compared as full screens.
    std::vector<uint8_t> canvas(size_t(m.width) * size_t(m.height), 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &img = gif->SavedImages[i];
        // The loop count sits in the block after the one that names the extension, hence the limit
        // e + 1. It is stored low byte first: the bytes 44 and 1 give 44 + 256 = 300.
        for (int e = 0; e + 1 < img.ExtensionBlockCount; ++e)
            if (img.ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE &&
                img.ExtensionBlocks[e].ByteCount == 11 &&
                std::string(reinterpret_cast<char *>(img.ExtensionBlocks[e].Bytes), 11) ==
                    "NETSCAPE2.0")
                m.loops = img.ExtensionBlocks[e + 1].Bytes[1] | img.ExtensionBlocks[e + 1].Bytes[2] << 8;
        GraphicsControlBlock gcb;
        // A frame without a graphics control block gets the delay -1, which keeps it apart from a
        // stored delay of 0.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) != GIF_OK)
            gcb.DelayTime = -1;
        const GifImageDesc &d = img.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
                canvas[size_t(d.Top + y) * size_t(m.width) + size_t(d.Left + x)] =
                    img.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
        m.frames.push_back(canvas);
        m.delays.push_back(gcb.DelayTime);
    }
    m.ok = true;
    DGifCloseFile(gif, &err);
    return m;
}
