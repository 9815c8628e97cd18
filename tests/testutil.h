// Helpers shared by the tests: a temporary folder per test, reading a PNG
// back, running a program with a chosen environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh folder that is removed with everything in it when it goes away.
struct tempfolder {
    std::string path;
    tempfolder();
    ~tempfolder();
    tempfolder(const tempfolder &) = delete;
    tempfolder &operator=(const tempfolder &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Changes the current directory for the lifetime of the object.
struct inside {
    std::string before;
    explicit inside(const std::string &dir);
    ~inside();
};

// A PNG read back with libpng: its size, its palette (RGB triples) and one
// palette index per pixel. ok is false when the file is not an indexed PNG.
struct pngimage {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> palette;  // 3 bytes per entry
    std::vector<uint8_t> index;    // width * height
};
pngimage readpng(const std::string &path);

// An RGB or RGBA PNG read back: its size, its channels (3 or 4) and its
// bytes row by row. ok is false when the file is not an 8-bit RGB(A) PNG.
struct rgbimage {
    bool ok = false;
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
};
rgbimage readrgbpng(const std::string &path);

// Checks (with GoogleTest) that img is a 640 x 480 indexed PNG whose palette
// is the screen layer's, entry for entry.
void expectpicture(const pngimage &img);

// Compares the PNG at actual with the golden PNG at golden, pixel by pixel:
// a mismatch reports the number of differing pixels and the first one, and
// keeps the picture as BINARY_DIR/<name>_actual.png. With
// SURFRENDER_UPDATE_GOLDENS=1 the golden is rewritten instead, on purpose,
// for a reviewer to look at in the diff.
void expectgolden(const std::string &actual, const std::string &golden, const std::string &name);
// The same for RGB and RGBA pictures, byte for byte.
void expectrgbgolden(const std::string &actual, const std::string &golden,
                     const std::string &name);

// Outcome of a program run as a child process.
struct runresult {
    int status = -1;   // exit status, or -1 if it did not exit normally
    std::string err;   // what it wrote on standard error
    std::string out;   // what it wrote on standard output
};

// Runs program with no arguments in folder dir, with env (NAME=value) added
// to the environment, SURFRENDER_PNG removed unless given, standard input
// from /dev/null and a time limit in seconds. With unprivileged, a test run
// as root runs the program as the user nobody, for whom permission bits
// count.
runresult runprogram(const std::string &program, const std::string &dir,
                     const std::vector<std::string> &env, int seconds = 60,
                     bool unprivileged = false);

// The same with arguments, standard output kept in out.
runresult runcommand(const std::string &program, const std::vector<std::string> &args,
                     const std::string &dir, const std::vector<std::string> &env,
                     int seconds = 60, bool unprivileged = false);

// Runs body in a child process and brings back the runresult it returns. A
// child that dies or throws instead says so in err with status -2; it never
// returns into the test.
runresult inchild(const std::function<runresult()> &body);

// Under root, drops to the user nobody for good (in a child: it cannot be
// undone); false if that failed. Others stay who they are.
bool becomenobody();

// Makes path (a folder or file of a test) reachable by the user nobody when
// the tests run as root: the folders above it in the temporary tree get
// search permission for others.
void opentoothers(const std::string &path);

// A GIF read back with giflib, each frame drawn over the one before as its
// disposal says: the pictures a viewer shows (colour numbers), each
// frame's delay in hundredths, the loop count of its NETSCAPE2.0 extension
// (-1 without one). ok is false when giflib cannot read it.
struct gifmovie {
    bool ok = false;
    int width = 0, height = 0, loops = -1;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> delays;
};
gifmovie readgif(const std::string &path);

bool fileexists(const std::string &path);
std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &data);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> entries(const std::string &dir);

// Pixels of the screen in the given colour number.
int pixelsof(int colour);
