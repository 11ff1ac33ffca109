// The PC/SC lab: a private pcscd with virtual readers, started and stopped by a test.
//
// Each lab runs its own pcscd in its own mount namespace (a private folder over /run/pcscd, the
// lab's driver folder over /usr/lib/pcsc/drivers) and network namespace (so the vpcd ports of
// labs in parallel test processes never clash). Readers:
//  - vpcd: "Virtual PCD 00 00" and "Virtual PCD 00 01"; a VirtualCard puts a card into them;
//  - hot-plug: "Tavro Lab Reader (HPnn) 00 00", plugged and unplugged through pcscd's USB hot-plug
//    code (a libudev stand-in and a one-slot driver); a file decides whether a card is in them.
//
// PC/SC clients find the daemon through PCSCLITE_CSOCK_NAME, which libpcsclite reads once per
// process (at the first PC/SC call, even a failing one). So every lab of a process serves the same
// socket path, SocketPath(): create the first lab (or call SocketPath()) before the process makes
// its first PC/SC call. One lab at a time per process; labs may follow each other freely.
//
// pcscd ends when the thread that started it ends (so a crashed or killed test leaves no daemon
// behind): make the lab and call StartDaemon on a thread that outlives them, normally the test's.
#pragma once

#include "LabNamespaces.h"
#include "LabPosix.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pcsclab {

class PcscLab {
public:
    struct Options {
        bool vpcdReaders = true;  // the two vpcd readers
        bool hotplug = false;     // PlugReader/UnplugReader/SetHotplugCard
    };

    static constexpr int kVpcdReaders = 2;
    static constexpr int kMaxHotplugReaders = 8;

    // Starts pcscd and returns when it lists its readers; throws when it does not come up.
    explicit PcscLab(Options options);
    PcscLab() : PcscLab(Options{}) {}
    // Stops pcscd and removes the lab's files, whatever state the lab is in.
    ~PcscLab();
    PcscLab(const PcscLab&) = delete;
    PcscLab& operator=(const PcscLab&) = delete;

    // The pcscd.comm path of every lab of this process. The first call also sets
    // PCSCLITE_CSOCK_NAME to it.
    static std::string SocketPath();

    // Stops pcscd (SIGTERM, bounded). Clients see SCARD_E_NO_SERVICE until StartDaemon.
    void StopDaemon();
    // Starts pcscd again in the same namespaces with the same socket path; returns when it lists
    // the lab's readers. Inserted virtual cards and hot-plugged readers come back by themselves.
    void StartDaemon();
    bool DaemonRunning() const { return daemon_.Running(); }
    pid_t DaemonPid() const { return daemon_.Pid(); }
    // The lab's network namespace (for setns), where the vpcd ports listen on 127.0.0.1.
    int NetNamespaceFd() const { return namespaces_->NetFd(); }

    static std::string VpcdReaderName(int index);
    static int VpcdPort(int index);

    // Hot-plug (Options::hotplug): n in [0, kMaxHotplugReaders). Plug and unplug return when pcscd
    // lists (no longer lists) the reader; while pcscd is stopped they only change what it finds at
    // its next start. Plugging a plugged reader or unplugging an absent one does nothing.
    void PlugReader(int n);
    void UnplugReader(int n);
    // Puts a card into hot-plugged reader n or takes it out. atr: the card's ATR (1 to 33 bytes),
    // empty for HotplugAtr(). pcscd notices within its 400 ms polling period.
    void SetHotplugCard(int n, bool present, const std::vector<std::uint8_t>& atr = {});
    static std::string HotplugReaderName(int n);
    static std::vector<std::uint8_t> HotplugAtr();

    // The readers this lab's pcscd should list now, sorted by name.
    std::vector<std::string> ExpectedReaders() const;
    // What pcscd has printed so far (for failure messages).
    std::string DaemonLog() const;
    // The folder that holds the lab's files; removed with the lab.
    const std::string& Folder() const { return folder_.Path(); }

private:
    // Claims the process's single lab slot for the lab's lifetime.
    class Slot {
    public:
        Slot();
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
    };

    std::string FolderPath(const std::string& name) const;
    void PrepareFiles();
    void PrepareHotplugBundles();
    ChildProcess SpawnDaemon();
    void WaitForReaders(const std::string& after);
    std::string Diagnosis();
    void SendHotplugEvent(const std::string& line);
    void CheckHotplugReader(int n) const;

    Slot slot_;
    Options options_;
    TempFolder folder_;
    std::unique_ptr<LabNamespaces> namespaces_;
    std::set<int> plugged_;
    ChildProcess daemon_;
};

}  // namespace pcsclab
