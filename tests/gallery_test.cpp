// The gallery: every scene file shipped beside the two programs' draws its
// picture in docs/gallery to the pixel, whole (no cell left out), and the
// README shows each with the command that draws it.
#include <gtest/gtest.h>

#include <set>

#include "testutil.h"

namespace {

// Named here rather than found in the folder, so that a scene file that goes
// missing fails instead of quietly leaving the gallery.
const std::vector<std::string> gallery = {
    "dini", "enneper", "helicoid", "klein", "moebius", "pole",
    "saddle", "saddlecut", "seashell", "sphere", "spring", "torus",
    "litsphere", "heightsaddle", "litspherefull", "heightsaddlefull", "rings",
};

// Pictures of a scene drawn the other way of removing hidden surfaces,
// beside the scene's own: picture, scene, the option that draws it.
struct otherway {
    std::string picture, scene, option;
};
const std::vector<otherway> others = {
    {"torus-exact", "torus", "--hidden exact"},
    {"rings-painter", "rings", "--hidden painter"},
};

// The programs' scenes, whose pictures live in docs/ and are checked by the
// command tests.
const std::set<std::string> programs = {"crosstubes", "tubedome"};

const std::string scenes = SOURCE_DIR "/scenes/";
const std::string pictures = SOURCE_DIR "/docs/gallery/";

// The names in folder that end in suffix, with the suffix taken off.
std::set<std::string> stems(const std::string &folder, const std::string &suffix)
{
    std::set<std::string> found;
    for (const std::string &name : entries(folder))
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.insert(name.substr(0, name.size() - suffix.size()));
    return found;
}

}  // namespace

TEST(gallery, eachscenedrawsitspicture)
{
    for (const otherway &o : others) {
        SCOPED_TRACE(o.picture);
        tempfolder dir;
        const std::string option = o.option.substr(0, o.option.find(' '));
        const std::string value = o.option.substr(o.option.find(' ') + 1);
        runresult r = runcommand(SURFRENDER_PATH,
                                 {scenes + o.scene + ".toml", option, value, "-o", "out.png"},
                                 dir.path, {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expectgolden(dir.file("out.png"), pictures + o.picture + ".png", "gallery_" + o.picture);
    }
    for (const std::string &name : gallery) {
        SCOPED_TRACE(name);
        tempfolder dir;
        const std::string scene = scenes + name + ".toml";
        runresult r = runcommand(SURFRENDER_PATH, {scene, "-o", "out.png"}, dir.path, {});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        // A full-colour scene's picture is RGB, compared byte for byte.
        if (readrgbpng(pictures + name + ".png").ok)
            expectrgbgolden(dir.file("out.png"), pictures + name + ".png", "gallery_" + name);
        else
            expectgolden(dir.file("out.png"), pictures + name + ".png", "gallery_" + name);
        EXPECT_EQ(entries(dir.path), std::vector<std::string>{"out.png"}) << "no scratch file here";

        // A formula that gives NaN somewhere leaves a hole the golden would
        // keep without anyone noticing; a gallery surface has none.
        runresult check = runcommand(SURFRENDER_PATH, {scene, "--check"}, dir.path, {});
        ASSERT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out.find("left out"), std::string::npos) << check.out;
    }
}

// A scene added to scenes/ or a picture to docs/gallery/ without the other,
// or without a place in the table above, is caught here.
TEST(gallery, scenesandpicturesmatch)
{
    std::set<std::string> listed(gallery.begin(), gallery.end());
    std::set<std::string> files = stems(scenes, ".toml");
    for (const std::string &p : programs) {
        EXPECT_EQ(files.count(p), 1u) << p;
        files.erase(p);
    }
    EXPECT_EQ(files, listed) << "scenes/*.toml besides the programs' scenes";
    for (const otherway &o : others) {
        EXPECT_EQ(listed.count(o.scene), 1u) << o.picture;
        listed.insert(o.picture);
    }
    EXPECT_EQ(stems(pictures, ".png"), listed) << "docs/gallery/*.png";
}

TEST(gallery, readmeshowseachscenewithitscommand)
{
    const std::string readme = readfile(SOURCE_DIR "/README.md");
    const size_t section = readme.find("\n## Gallery\n");
    ASSERT_NE(section, std::string::npos) << "README.md has no Gallery section";
    const size_t end = readme.find("\n## ", section + 1);
    const std::string text = readme.substr(section, end == std::string::npos ? end : end - section);
    for (const std::string &name : gallery) {
        SCOPED_TRACE(name);
        EXPECT_NE(text.find("(docs/gallery/" + name + ".png)"), std::string::npos);
        EXPECT_NE(text.find("`build/app/surfrender scenes/" + name + ".toml`"), std::string::npos);
    }
    for (const otherway &o : others) {
        SCOPED_TRACE(o.picture);
        EXPECT_NE(text.find("(docs/gallery/" + o.picture + ".png)"), std::string::npos);
        EXPECT_NE(text.find("`build/app/surfrender scenes/" + o.scene + ".toml " + o.option + "`"),
                  std::string::npos);
    }
}
