// Where kelsrc-resample reads from and writes to: pipes, standard input and
// output, devices, FIFOs, links, protected directories, cut-short input and
// stop signals. Devices are made in the test's own directory, never taken
// from the machine's /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tool_support.h"

using namespace tool_test;

namespace {

struct stat statOf(const std::string &path, bool followLinks = true) {
    struct stat st {};
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) st.st_mode = 0;
    return st;
}

std::string linkText(const std::string &path) {
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, size_t(n));
}

class ToolIo : public ::testing::Test {
protected:
    void SetUp() override {
        Audio input = makeSilence(44100, 2, 8820);
        addSine(input, 0, 440.0, 0.5);
        addSine(input, 1, 660.0, 0.5);
        writeAudio(in(), input);
        // The conversion as a plain file gets it: what every other route must match.
        RunResult r = runTool({"-q", "-r", "32000", in(), dir.path("reference.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        reference = readBytes(dir.path("reference.wav"));
        ASSERT_FALSE(reference.empty());
    }
    std::string in() const { return dir.path("in.wav"); }
    RunResult convertTo(const std::string &out) { return runTool({"-q", "-r", "32000", in(), out}); }

    TempDir dir;
    std::string reference;
};

TEST_F(ToolIo, PipesInAndOutGiveTheSameFile) {
    struct PipeCase {
        const char *name;
        const char *command;  // $IN, $OUT and $TOOL are set
    };
    for (PipeCase c : {PipeCase{"stdin", "cat \"$IN\" | \"$TOOL\" -q -r 32000 - \"$OUT\""},
                       PipeCase{"stdout", "\"$TOOL\" -q -r 32k \"$IN\" - | cat > \"$OUT\""},
                       PipeCase{"both", "cat \"$IN\" | \"$TOOL\" -q -r 32000 - - | cat > \"$OUT\""},
                       PipeCase{"stdout_to_a_file", "\"$TOOL\" -q -r 32000 \"$IN\" - > \"$OUT\""},
                       PipeCase{"stdin_from_a_file", "\"$TOOL\" -q -r 32000 - \"$OUT\" < \"$IN\""},
                       PipeCase{"proc_fd_path", "\"$TOOL\" -q -r 32000 \"$IN\" /proc/self/fd/1 | cat > \"$OUT\""}}) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path(std::string(c.name) + ".wav");
        setenv("IN", in().c_str(), 1);
        setenv("OUT", out.c_str(), 1);
        RunResult r = runShell(c.command);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(readBytes(out) == reference) << "differs from the conversion of the file";
    }
}

// With the audio on standard output, the summary goes to standard error.
TEST_F(ToolIo, SummaryLeavesStandardOutputToTheAudio) {
    setenv("IN", in().c_str(), 1);
    for (const char *target : {"-", "/proc/self/fd/1"}) {
        SCOPED_TRACE(target);
        RunResult r = runShell("\"$TOOL\" -r 32000 \"$IN\" " + std::string(target));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == reference);
        EXPECT_NE(r.err.find("44100 Hz -> 32000 Hz"), std::string::npos) << r.err;
    }
}

// Other containers come through a pipe as well (libsndfile cannot read
// them from one: the tool keeps a temporary copy).
TEST_F(ToolIo, CompressedAndOtherContainersThroughStandardInput) {
    for (const char *name : {"in.flac", "in.aiff"}) {
        SCOPED_TRACE(name);
        Audio input = readAudio(in());
        input.format = 0;
        writeAudio(dir.path(name), input);
        RunResult direct = runTool({"-q", "-r", "32000", dir.path(name), dir.path("direct.wav")});
        ASSERT_EQ(direct.status, 0) << direct.err;
        setenv("IN", dir.path(name).c_str(), 1);
        setenv("OUT", dir.path("piped.wav").c_str(), 1);
        RunResult piped = runShell("cat \"$IN\" | \"$TOOL\" -q -r 32000 - \"$OUT\"");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(readBytes(dir.path("piped.wav")) == readBytes(dir.path("direct.wav")));
    }
}

TEST_F(ToolIo, SymlinkIsWrittenThroughAndKept) {
    mkdir(dir.path("real").c_str(), 0755);
    std::ofstream(dir.path("real/target.wav")) << "old";
    chmod(dir.path("real/target.wav").c_str(), 0640);
    ASSERT_EQ(symlink("real/target.wav", dir.path("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("link.wav", dir.path("link2.wav").c_str()), 0);  // a chain of two

    RunResult r = convertTo(dir.path("link2.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(statOf(dir.path("link2.wav"), false).st_mode));
    EXPECT_TRUE(S_ISLNK(statOf(dir.path("link.wav"), false).st_mode));
    EXPECT_EQ(linkText(dir.path("link2.wav")), "link.wav");
    EXPECT_EQ(linkText(dir.path("link.wav")), "real/target.wav");
    EXPECT_TRUE(readBytes(dir.path("real/target.wav")) == reference);
    EXPECT_EQ(statOf(dir.path("real/target.wav")).st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "link.wav", "link2.wav", "real", "reference.wav"}));
}

TEST_F(ToolIo, DanglingSymlinkCreatesItsTarget) {
    ASSERT_EQ(symlink("made.wav", dir.path("link.wav").c_str()), 0);
    RunResult r = convertTo(dir.path("link.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linkText(dir.path("link.wav")), "made.wav");
    EXPECT_TRUE(readBytes(dir.path("made.wav")) == reference);
}

// Every name of a hard-linked file sees the new content; the inode, its
// links and its mode stay.
TEST_F(ToolIo, HardLinkedFileKeepsItsLinks) {
    std::ofstream(dir.path("a.wav")) << "old";
    chmod(dir.path("a.wav").c_str(), 0604);
    ASSERT_EQ(link(dir.path("a.wav").c_str(), dir.path("b.wav").c_str()), 0);
    const ino_t inode = statOf(dir.path("a.wav")).st_ino;

    RunResult r = convertTo(dir.path("a.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat a = statOf(dir.path("a.wav")), b = statOf(dir.path("b.wav"));
    EXPECT_EQ(a.st_ino, inode);
    EXPECT_EQ(b.st_ino, inode);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(a.st_mode & 07777, 0604u);
    EXPECT_TRUE(readBytes(dir.path("b.wav")) == reference);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "b.wav", "in.wav", "reference.wav"}));
}

TEST_F(ToolIo, ReplacedFileKeepsItsMode) {
    for (mode_t mode : {0600, 0644, 0660}) {
        std::ofstream(dir.path("out.wav")) << "old";
        chmod(dir.path("out.wav").c_str(), mode);
        RunResult r = convertTo(dir.path("out.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(statOf(dir.path("out.wav")).st_mode & 07777, mode);
        EXPECT_TRUE(readBytes(dir.path("out.wav")) == reference);
    }
}

// The input may be the output: the whole input is read before the output
// takes its place.
TEST_F(ToolIo, OutputMayBeTheInput) {
    RunResult r = runTool({"-q", "-r", "32000", in(), in()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readBytes(in()) == reference);
}

TEST_F(ToolIo, FifoIsWrittenAndKept) {
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream stream(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    });
    RunResult r = convertTo(fifo);
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(received == reference);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo, false).st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "in.wav", "reference.wav"}));
}

// A FIFO nobody reads holds the tool in its open; a stop signal still ends it.
TEST_F(ToolIo, StopSignalEndsTheWaitForAFifoReader) {
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    BackgroundTool tool({"-q", "-r", "32000", in(), fifo});
    usleep(200000);
    tool.signal(SIGTERM);
    RunResult r = tool.wait();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo, false).st_mode));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "in.wav", "reference.wav"}));
}

// Character devices made here (root only): written to, never replaced.
class ToolDevices : public ToolIo {
protected:
    // Makes a device like the machine's null (1, 3) or full (1, 7).
    bool makeDevice(const std::string &name, unsigned minor) {
        if (geteuid() != 0) return false;
        const std::string path = dir.path(name);
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
        int fd = open(path.c_str(), O_WRONLY);  // a file system mounted nodev refuses
        if (fd < 0) return false;
        close(fd);
        return true;
    }
};

TEST_F(ToolDevices, NullDeviceTakesTheOutputAndStays) {
    if (!makeDevice("null", 3)) GTEST_SKIP() << "cannot make a character device here (needs root)";
    RunResult r = convertTo(dir.path("null"));
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = statOf(dir.path("null"), false);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "null", "reference.wav"}));
}

TEST_F(ToolDevices, FullDeviceFailsTheWriteAndStays) {
    if (!makeDevice("full", 7)) GTEST_SKIP() << "cannot make a character device here (needs root)";
    RunResult r = convertTo(dir.path("full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    struct stat st = statOf(dir.path("full"), false);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 7));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full", "in.wav", "reference.wav"}));
}

// A directory the tool may not write: an existing writable file in it is
// written in place, a new file is refused, and a file the tool may not
// write is left alone. As root the directory's mode does not stop the
// tool; as another user it does.
TEST_F(ToolIo, ReadOnlyDirectory) {
    const bool root = geteuid() == 0;
    const uint32_t nobody = 65534;
    chmod(dir.path("").c_str(), 0755);
    chmod(in().c_str(), 0644);
    const std::string ro = dir.path("ro");
    mkdir(ro.c_str(), 0755);
    std::ofstream(ro + "/open.wav") << "old";
    chmod((ro + "/open.wav").c_str(), 0666);
    std::ofstream(ro + "/closed.wav") << "keep";
    chmod((ro + "/closed.wav").c_str(), 0444);
    chmod(ro.c_str(), 0555);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(ro)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto asUser = [&](const std::string &out) {
        std::vector<std::string> args = {"-q", "-r", "32000", in(), out};
        return root ? runToolAs(nobody, nobody, args) : runTool(args);
    };

    const ino_t inode = statOf(ro + "/open.wav").st_ino;
    RunResult inPlace = asUser(ro + "/open.wav");
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_TRUE(readBytes(ro + "/open.wav") == reference);
    EXPECT_EQ(statOf(ro + "/open.wav").st_ino, inode);

    RunResult created = asUser(ro + "/new.wav");
    EXPECT_EQ(created.status, 1);
    EXPECT_NE(created.err.find("Permission denied"), std::string::npos) << created.err;

    RunResult closed = asUser(ro + "/closed.wav");
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("Permission denied"), std::string::npos) << closed.err;
    EXPECT_EQ(readBytes(ro + "/closed.wav"), "keep");
    EXPECT_EQ(entries(), (std::vector<std::string>{"closed.wav", "open.wav"}));

    if (root) {
        RunResult asRoot = convertTo(ro + "/new.wav");
        EXPECT_EQ(asRoot.status, 0) << asRoot.err;
        EXPECT_TRUE(readBytes(ro + "/new.wav") == reference);
        EXPECT_EQ(statOf(ro).st_mode & 07777, 0555u);
        EXPECT_EQ(entries(), (std::vector<std::string>{"closed.wav", "new.wav", "open.wav"}));
    }
    chmod(ro.c_str(), 0755);  // lets the fixture remove it
}

// Not a regular file, character device or FIFO: refused, and left there.
TEST_F(ToolIo, SocketIsRefusedAndKept) {
    const std::string path = dir.path("sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) GTEST_SKIP() << "temporary path too long for a socket";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    RunResult r = convertTo(path);
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file, character device or FIFO"), std::string::npos) << r.err;
    EXPECT_TRUE(S_ISSOCK(statOf(path, false).st_mode));
}

// A file of another owner that the tool may write but not give away is
// written in place: it stays its owner's (root only, to make the owners).
TEST_F(ToolIo, AnotherOwnersFileStaysTheirs) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of two owners";
    const uint32_t nobody = 65534;
    chmod(dir.path("").c_str(), 0755);
    chmod(in().c_str(), 0644);
    const std::string shared = dir.path("shared");
    mkdir(shared.c_str(), 0755);
    ASSERT_EQ(chown(shared.c_str(), nobody, nobody), 0);
    const std::string out = shared + "/out.wav";
    std::ofstream(out) << "old";
    chmod(out.c_str(), 0666);  // root's, writable by anyone
    RunResult r = runToolAs(nobody, nobody, {"-q", "-r", "32000", in(), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(statOf(out).st_uid, 0u);
    EXPECT_EQ(statOf(out).st_mode & 07777, 0666u);
    EXPECT_TRUE(readBytes(out) == reference);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);
}

struct CutCase {
    const char *name;
    const char *file;
    int format;
};

class CutShortInput : public ToolIo, public ::testing::WithParamInterface<CutCase> {};

// A file cut short converts what it holds, with a warning; the whole file
// converts without one, from a path or from a pipe.
TEST_P(CutShortInput, ConvertsWhatIsThereAndWarns) {
    const CutCase c = GetParam();
    Audio input = makeSilence(44100, 1, 44100);
    addSine(input, 0, 440.0, 0.5);
    input.format = c.format;
    const std::string whole = dir.path(std::string("whole-") + c.file), cut = dir.path(std::string("cut-") + c.file);
    writeAudio(whole, input);
    std::string bytes = readBytes(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const size_t present = readAudio(cut).frames();
    ASSERT_GT(present, 0u);
    ASSERT_LT(present, 44100u);

    RunResult full = runTool({"-q", "-r", "48000", whole, dir.path("full.wav")});
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(full.err, "");
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "through a pipe" : "from its path");
        setenv("IN", cut.c_str(), 1);
        setenv("OUT", dir.path("out.wav").c_str(), 1);
        RunResult r = piped ? runShell("cat \"$IN\" | \"$TOOL\" -q -r 48000 - \"$OUT\"")
                            : runTool({"-q", "-r", "48000", cut, dir.path("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is cut short"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(int64_t(readAudio(dir.path("out.wav")).frames()), expectedFrames(int64_t(present), 44100, 48000));
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, CutShortInput,
                         ::testing::Values(CutCase{"wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           CutCase{"aiff", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                                           CutCase{"au", "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                           CutCase{"w64", "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                           CutCase{"flac", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}),
                         [](const ::testing::TestParamInfo<CutCase> &param) { return std::string(param.param.name); });

// A header written before its writer knew the length (as programs that
// stream to a pipe do) is no sign of a cut.
TEST_F(ToolIo, StreamedHeaderWithPlaceholderLengthIsNoCut) {
    std::string bytes = readBytes(in());
    ASSERT_EQ(bytes.substr(36, 4), "data");
    for (size_t at : {4u, 40u}) bytes.replace(at, 4, std::string(4, '\xFF'));
    std::ofstream(dir.path("streamed.wav"), std::ios::binary) << bytes;
    RunResult r = runTool({"-q", "-r", "32000", dir.path("streamed.wav"), dir.path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(readBytes(dir.path("out.wav")) == reference);
}

}  // namespace
