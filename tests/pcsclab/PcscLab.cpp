/*
 * Runs a private pcscd for a test: it writes the configuration and driver bundles into a temporary
 * folder, enters the lab's namespaces in a forked child and executes the daemon there. The set of
 * plugged readers, the device files and the daemon's own list must agree, so starting, plugging
 * and unplugging all end in WaitForReaders, which compares what PC/SC lists with what the lab
 * expects. Hot-plug state lives in files, with a FIFO carrying the news of each change. The socket
 * folder belongs to the process and outlasts each lab, while the other files go with the lab.
 */
#include "PcscLab.h"

#include "PcscWait.h"
#include "hotplug/lab_hotplug.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pcsclab {

namespace {

using namespace std::chrono_literals;

constexpr const char* kPcscd = "/usr/sbin/pcscd";
constexpr const char* kVpcdLibrary = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
// The reader with index i uses this port plus i, so the two readers take 0x8C7B and 0x8C7C (35963
// and 35964).
constexpr int kVpcdFirstPort = 0x8C7B;
constexpr auto kReadyTimeout = 5s;
constexpr auto kStopGrace = 2s;
constexpr std::size_t kLogTail = 2000;

std::atomic<bool> labAlive{false};

// Lab folders are /tmp/pcsclab-<pid>-XXXXXX: the pid tells whose they are.
std::string FolderPrefix() {
    return "pcsclab-" + std::to_string(::getpid()) + "-";
}

// False for a process that is gone or a zombie (nobody may ever reap it here).
bool ProcessAlive(int pid) {
    // The state letter follows the command name, which is in parentheses and may itself contain
    // some, so the last ") " is searched: "42 (a) b) S 1" gives S. The text is empty for a process
    // that is gone, and the search then fails.
    const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(") ");
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

// Removes the folders of test processes that died without cleaning up (killed, crashed).
void RemoveStaleFolders() noexcept {
    std::error_code error;
    for (fs::directory_iterator entry("/tmp", error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        int pid = 0;
        const std::string name = entry->path().filename().string();
        // "pcsclab-123-AbCdEf" and "pcsclab-123-run-AbCdEf" both give 123. This process's own
        // folders stay because its pid is alive; so do those of a dead process whose pid is in use
        // again.
        if (std::sscanf(name.c_str(), "pcsclab-%d-", &pid) == 1 && pid > 0 && !ProcessAlive(pid)) {
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
    }
}

// The socket folder every lab of this process serves; removed when the process ends. The first
// lab of a process also clears away what killed test processes left.
struct ProcessSocket {
    static std::string FirstPrefix() {
        RemoveStaleFolders();
        return FolderPrefix() + "run-";
    }

    // Members are initialized in the order of declaration: the stale folders go first, then the
    // folder is made, then `path` is built from it, and the constructor's body exports the result.
    TempFolder folder{FirstPrefix()};
    std::string path = folder.Path() + "/pcscd.comm";

    ProcessSocket() { ::setenv("PCSCLITE_CSOCK_NAME", path.c_str(), 1); }
};

const ProcessSocket& TheProcessSocket() {
    // Made on the first call and kept until the process ends, so later labs reuse the same path.
    static const ProcessSocket socket;
    return socket;
}

// Empties a folder but keeps it: it is bind-mounted by inode in the lab's mount namespace.
void ClearFolder(const std::string& path) noexcept {
    std::error_code error;
    for (fs::directory_iterator entry(path, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        std::error_code ignored;
        fs::remove_all(entry->path(), ignored);
    }
}

// The first port appears twice, as the device name's suffix and as the channel: "/dev/null:0x8C7B"
// and "0x8C7B".
std::string VpcdReaderConf(const std::string& library) {
    char channel[16];
    std::snprintf(channel, sizeof channel, "0x%04X", kVpcdFirstPort);
    return std::string("FRIENDLYNAME \"Virtual PCD\"\n") + "DEVICENAME   /dev/null:" + channel + "\n" +
           "LIBPATH      " + library + "\n" + "CHANNELID    " + channel + "\n";
}

std::string InfoPlist(int n, const std::string& driverFile) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "<string>0x%04X</string>", PCSCLAB_HOTPLUG_VENDOR);
    const std::string vendor = ids;
    // Each bundle gets its own product ID, base plus n, so a reader's ID matches just one bundle.
    std::snprintf(ids, sizeof ids, "<string>0x%04X</string>", PCSCLAB_HOTPLUG_PRODUCT_BASE + n);
    const std::string product = ids;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" + driverFile + "</string>\n"
           "\t<key>ifdVendorID</key>\n\t" + vendor + "\n"
           "\t<key>ifdProductID</key>\n\t" + product + "\n"
           "\t<key>ifdFriendlyName</key>\n\t<string>" PCSCLAB_HOTPLUG_FRIENDLY_NAME "</string>\n"
           "</dict>\n</plist>\n";
}

// The pointers lead into the strings themselves, so `texts` must stay alive and unchanged while
// they are used. The closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the forked child needs, prepared before fork: the child makes system calls only.
struct DaemonLaunch {
    pid_t parent;
    int mountNamespace;
    int netNamespace;
    int input;
    int output;
    char* const* argv;
    char* const* envp;
};

// pcscd gets SIGTERM when the thread that started it ends, so a crashed or killed test leaves no
// daemon behind.
[[noreturn]] void ExecDaemon(const DaemonLaunch& launch) {
    // The parent is checked after prctl because the death signal is not sent for a parent that
    // ended before the call. The steps are chained, so pcscd never starts outside the lab's
    // namespaces; any failure leads to exit code 127. The descriptors were opened with O_CLOEXEC,
    // and dup2 makes copies that survive execve.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == launch.parent &&
        ::setns(launch.mountNamespace, CLONE_NEWNS) == 0 && ::setns(launch.netNamespace, CLONE_NEWNET) == 0 &&
        ::chdir("/") == 0 && ::dup2(launch.input, 0) == 0 && ::dup2(launch.output, 1) == 1 &&
        ::dup2(launch.output, 2) == 2) {
        // The signal mask survives execve, so a SIGTERM blocked in the test's thread would stay
        // blocked in pcscd and StopDaemon could not end it gently.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(launch.argv[0], launch.argv, launch.envp);
    }
    ::_exit(127);
}

UniqueFd OpenOrThrow(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        ThrowErrno("open " + path);
    }
    return fd;
}

// Keeps the end, where the latest messages are: of 2500 bytes the first 500 are dropped.
std::string Tail(const std::string& text) {
    return text.size() > kLogTail ? text.substr(text.size() - kLogTail) : text;
}

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "\"" : ", \"") + name + "\"";
    }
    return "[" + text + "]";
}

}  // namespace

PcscLab::Slot::Slot() {
    // exchange sets the flag and returns its old value in one step, so of two threads only one
    // gets the slot. When it throws, the destructor does not run and the flag rightly stays set
    // for the other lab.
    if (labAlive.exchange(true)) {
        throw std::logic_error("only one PcscLab at a time per process");
    }
}

PcscLab::Slot::~Slot() {
    // The slot is the lab's first member and so is destroyed last, after the daemon and the folder
    // are gone.
    labAlive = false;
}

// The files come before the namespaces because the drivers folder must exist to be bound, and the
// namespaces before the daemon, which joins them. If a step throws, the members already made clean
// up after themselves.
PcscLab::PcscLab(Options options) : options_(options), folder_(FolderPrefix()) {
    TheProcessSocket();
    PrepareFiles();
    namespaces_ = std::make_unique<LabNamespaces>(fs::path(SocketPath()).parent_path(), FolderPath("drivers"));
    StartDaemon();
}

PcscLab::~PcscLab() {
    StopDaemon();
    // Only the contents go, since the next lab of this process serves the same folder.
    ClearFolder(fs::path(SocketPath()).parent_path());
}

std::string PcscLab::SocketPath() {
    return TheProcessSocket().path;
}

void PcscLab::StopDaemon() {
    daemon_.Terminate(kStopGrace);
}

void PcscLab::StartDaemon() {
    if (daemon_.Running()) {
        return;
    }
    // Clears away what an earlier pcscd left in the socket folder, such as the socket of one that
    // was killed.
    ClearFolder(fs::path(SocketPath()).parent_path());
    if (options_.hotplug) {
        // A fresh FIFO: no event written while pcscd was away may reach the new one.
        const std::string fifo = FolderPath("udev/events");
        fs::remove(fifo);
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            ThrowErrno("mkfifo " + fifo);
        }
    }
    daemon_ = SpawnDaemon();
    // If this throws, `daemon_` still owns the process, so it can be stopped or is killed with the
    // lab.
    WaitForReaders("start");
}

std::string PcscLab::VpcdReaderName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "Virtual PCD 00 %02X", index);
    return name;
}

int PcscLab::VpcdPort(int index) {
    return kVpcdFirstPort + index;
}

void PcscLab::PlugReader(int n) {
    CheckHotplugReader(n);
    // The set changes first because WaitForReaders takes its expected list from it. A reader
    // already in the set ends the call here, without a second event.
    if (!plugged_.insert(n).second) {
        return;
    }
    // The file is the lasting state and is in place before the event announces it; with pcscd
    // stopped, the file alone is enough.
    WriteFile(FolderPath("udev/devices/" + std::to_string(n)), "");
    if (daemon_.Running()) {
        SendHotplugEvent("add " + std::to_string(n));
        WaitForReaders("plugging reader " + std::to_string(n));
    }
}

void PcscLab::UnplugReader(int n) {
    CheckHotplugReader(n);
    if (plugged_.erase(n) == 0) {
        return;
    }
    // As with plugging, the file changes before the event is sent.
    fs::remove(FolderPath("udev/devices/" + std::to_string(n)));
    if (daemon_.Running()) {
        SendHotplugEvent("remove " + std::to_string(n));
        WaitForReaders("unplugging reader " + std::to_string(n));
    }
}

// Returns without waiting for pcscd to notice, so the caller has to wait for the card's state
// itself. The reader need not be plugged, and removing an absent card is no error.
void PcscLab::SetHotplugCard(int n, bool present, const std::vector<std::uint8_t>& atr) {
    CheckHotplugReader(n);
    const std::string card = FolderPath("udev/cards/" + std::to_string(n));
    if (!present) {
        fs::remove(card);
        return;
    }
    if (atr.size() > 33) {
        throw std::invalid_argument("an ATR has at most 33 bytes");
    }
    // Written aside and renamed: the driver never sees a card whose ATR is half written.
    const std::string aside = card + ".new";
    WriteFile(aside, std::string(atr.begin(), atr.end()));
    fs::rename(aside, card);
}

// Has to equal the name pcscd builds from the bundle's friendly name and the reader's serial,
// because WaitForReaders compares whole names.
std::string PcscLab::HotplugReaderName(int n) {
    char serial[16];
    std::snprintf(serial, sizeof serial, PCSCLAB_HOTPLUG_SERIAL_FORMAT, n);
    return std::string(PCSCLAB_HOTPLUG_FRIENDLY_NAME) + " (" + serial + ") 00 00";
}

std::vector<std::uint8_t> PcscLab::HotplugAtr() {
    return PCSCLAB_HOTPLUG_ATR;
}

std::vector<std::string> PcscLab::ExpectedReaders() const {
    std::vector<std::string> names;
    for (int index = 0; options_.vpcdReaders && index < kVpcdReaders; ++index) {
        names.push_back(VpcdReaderName(index));
    }
    for (const int n : plugged_) {
        names.push_back(HotplugReaderName(n));
    }
    // The set is ordered by number and the vpcd names come first, so sorting is needed before the
    // list can be compared as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

std::string PcscLab::DaemonLog() const {
    return ReadTextFile(FolderPath("pcscd.log"));
}

std::string PcscLab::FolderPath(const std::string& name) const {
    return folder_.Path() + "/" + name;
}

void PcscLab::PrepareFiles() {
    // Needed without hot-plug too: the folder is bound over the system's drivers, and an empty one
    // hides them.
    fs::create_directories(FolderPath("drivers"));
    std::string conf;
    if (options_.vpcdReaders) {
        // pcscd loads vpcd from the lab's copy: the lab's own folder covers the system's drivers.
        fs::create_directories(FolderPath("vpcd"));
        const std::string library = FolderPath("vpcd/libifdvpcd.so");
        // canonical throws when the library is not installed, so a lab with vpcd readers fails
        // here and not later in pcscd.
        fs::copy_file(fs::canonical(kVpcdLibrary), library);
        conf = VpcdReaderConf(library);
    }
    // Written even when empty, since pcscd is always started with this file as its configuration.
    WriteFile(FolderPath("reader.conf"), conf);
    if (options_.hotplug) {
        PrepareHotplugBundles();
    }
}

// One bundle, with its own copy of the driver, per possible reader: pcscd then names every reader
// "<name> (<serial>) 00 00" whatever the plug order, and each driver instance serves one reader.
void PcscLab::PrepareHotplugBundles() {
    fs::create_directories(FolderPath("udev/devices"));
    fs::create_directories(FolderPath("udev/cards"));
    const fs::path driver = PCSCLAB_READER_DRIVER;
    // All bundles are laid out before pcscd starts, so plugging a reader later needs no new driver
    // files.
    for (int n = 0; n < kMaxHotplugReaders; ++n) {
        const std::string contents = FolderPath("drivers/tavro-lab-reader-" + std::to_string(n) + ".bundle/Contents");
        fs::create_directories(contents + "/Linux");
        fs::copy_file(driver, contents + "/Linux/" + driver.filename().string());
        WriteFile(contents + "/Info.plist", InfoPlist(n, driver.filename().string()));
    }
}

ChildProcess PcscLab::SpawnDaemon() {
    std::vector<std::string> args = {kPcscd, "--foreground", "--config", FolderPath("reader.conf")};
    if (::getenv("PCSCLAB_DEBUG") != nullptr) {
        args.emplace_back("--debug");
    }
    // The environment is built from nothing, so no variable of the test process reaches pcscd.
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (options_.hotplug) {
        env.emplace_back("LD_PRELOAD=" PCSCLAB_UDEV_STANDIN);
        env.push_back(std::string(PCSCLAB_UDEV_DIR_ENV) + "=" + FolderPath("udev"));
    }
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const UniqueFd input = OpenOrThrow("/dev/null", O_RDONLY);
    // O_APPEND keeps the output of earlier runs, so DaemonLog covers restarts within one lab.
    const UniqueFd output = OpenOrThrow(FolderPath("pcscd.log"), O_WRONLY | O_CREAT | O_APPEND);
    // The pid is taken before the fork, so that the child can tell whether its parent is still the
    // same process.
    const DaemonLaunch launch{::getpid(), namespaces_->MountFd(), namespaces_->NetFd(), input.Get(), output.Get(),
                              argv.data(), envp.data()};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ThrowErrno("fork");
    }
    if (pid == 0) {
        ExecDaemon(launch);
    }
    return ChildProcess(pid);
}

// Returns when pcscd lists exactly ExpectedReaders(); throws (with pcscd's output) otherwise.
void PcscLab::WaitForReaders(const std::string& after) {
    const std::vector<std::string> expected = ExpectedReaders();
    bool ready = false;
    PollUntil(
        [&] {
            // The list must match exactly and the daemon must also answer, so a matching list
            // alone does not count as ready.
            ready = ListReaders() == expected && DaemonAnswers();
            // An ended pcscd stops the polling at once. PollUntil then returns true as well, which
            // is why the result is read from `ready`.
            return ready || daemon_.Exited();
        },
        kReadyTimeout);
    if (!ready) {
        throw std::runtime_error("pcscd is not ready after " + after + ": expected readers " + Join(expected) +
                                 ", listed " + Join(ListReaders()) + Diagnosis() + "\n--- pcscd output ---\n" +
                                 Tail(DaemonLog()));
    }
}

std::string PcscLab::Diagnosis() {
    // The Exited call in WaitForReaders has already reaped a dead daemon, so Running is up to date
    // here.
    if (!daemon_.Running()) {
        return "; pcscd exited";
    }
    if (fs::is_socket(SocketPath()) && !DaemonAnswers()) {
        return "; pcscd listens on " + SocketPath() +
               " but PC/SC calls of this process do not reach it: libpcsclite keeps the socket path of the "
               "process's first PC/SC call, so make the first lab (or call PcscLab::SocketPath()) before any";
    }
    return "";
}

void PcscLab::SendHotplugEvent(const std::string& line) {
    const std::string fifo = FolderPath("udev/events");
    // With O_NONBLOCK, opening a FIFO nobody reads fails at once with ENXIO; a plain open would
    // block until a reader came.
    const UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        ThrowErrno("pcscd does not read hot-plug events: open " + fifo);
    }
    const std::string text = line + "\n";
    if (::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ThrowErrno("write " + fifo);
    }
}

// A lab without hot-plug has neither the udev folders nor the FIFO, so this comes before any file
// is touched. Valid numbers are 0 to 7, one for each prepared bundle.
void PcscLab::CheckHotplugReader(int n) const {
    if (!options_.hotplug) {
        throw std::logic_error("this lab was made without hot-plug support");
    }
    if (n < 0 || n >= kMaxHotplugReaders) {
        throw std::out_of_range("hot-plug reader " + std::to_string(n) + " out of range");
    }
}

}  // namespace pcsclab
