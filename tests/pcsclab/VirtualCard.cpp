#include "VirtualCard.h"

#include "PcscLab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace pcsclab {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleWait = 500ms;      // nothing to do: re-check this often anyway
constexpr auto kConnectRetry = 20ms;   // vpcd not listening (pcscd stopped): try again after
constexpr auto kMessageWait = 200ms;   // between two messages from vpcd
constexpr auto kPartWait = 1000ms;     // for the rest of a message that has begun
constexpr auto kLeaveWait = 2000ms;    // for vpcd's next request to a leaving card (it polls every 400 ms)
constexpr auto kRejoinPause = 50ms;    // after a leaving card has closed, before it connects again
constexpr std::uint8_t kGetAtr = 0x04;
constexpr std::array<std::uint8_t, 2> kSuccess = {0x90, 0x00};

int Millis(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

// vpcd writes a message's length and payload with two send() calls; acknowledging at once lets
// the payload follow without waiting out the delayed-ACK timer (about 40 ms per message).
void AcknowledgeAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool ReadExact(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        AcknowledgeAtOnce(fd);
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, Millis(kPartWait)) != 1) {
            return false;
        }
        const ssize_t got = ::recv(fd, buffer + done, size - done, 0);
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool SendMessage(int fd, const std::uint8_t* payload, std::size_t size) {
    std::vector<std::uint8_t> message = {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    message.insert(message.end(), payload, payload + size);
    return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

std::vector<std::uint8_t> MuteAtr() {
    std::vector<std::uint8_t> atr(VirtualCard::kMuteAtrLength, 0x00);
    atr[0] = 0x3B;
    return atr;
}

}  // namespace

VirtualCard::VirtualCard(const PcscLab& lab, int readerIndex, std::vector<std::uint8_t> atr)
    : port_(PcscLab::VpcdPort(readerIndex)),
      readerName_(PcscLab::VpcdReaderName(readerIndex)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (readerIndex < 0 || readerIndex >= PcscLab::kVpcdReaders) {
        throw std::out_of_range("vpcd reader index " + std::to_string(readerIndex));
    }
    if (!wake_.Valid()) {
        ThrowErrno("eventfd");
    }
    wish_.atr = std::move(atr);
    std::promise<int> entered;
    std::future<int> result = entered.get_future();
    thread_ = std::thread(&VirtualCard::Run, this, lab.NetNamespaceFd(), std::ref(entered));
    const int error = result.get();
    if (error != 0) {
        thread_.join();
        throw std::system_error(error, std::generic_category(), "setns into the lab's network namespace");
    }
}

VirtualCard::~VirtualCard() {
    {
        const std::lock_guard lock(mutex_);
        wish_.stop = true;
    }
    Wake();
    thread_.join();
}

void VirtualCard::Insert() {
    Change(true, false, false);
}

void VirtualCard::Remove() {
    Change(false, false, false);
}

void VirtualCard::Mute() {
    Change(true, true, true);
}

void VirtualCard::AnswerAgain() {
    Change(true, false, true);
}

void VirtualCard::SetAtr(std::vector<std::uint8_t> atr) {
    const std::lock_guard lock(mutex_);
    wish_.atr = std::move(atr);
}

unsigned long VirtualCard::ApduCount() const {
    const std::lock_guard lock(mutex_);
    return apdus_;
}

std::vector<std::uint8_t> VirtualCard::TokenAtr(std::uint8_t token) {
    return {0x3B, 0x05, 'T', 'A', 'V', 'R', token};
}

// reinsert: take the card out and put it in again even when it is in already.
void VirtualCard::Change(bool inserted, bool mute, bool reinsert) {
    {
        const std::lock_guard lock(mutex_);
        if (!reinsert && wish_.inserted == inserted) {
            return;
        }
        wish_.inserted = inserted;
        wish_.mute = mute;
        ++wish_.generation;
    }
    Wake();
}

VirtualCard::Wish VirtualCard::Snapshot() const {
    const std::lock_guard lock(mutex_);
    return wish_;
}

void VirtualCard::Wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
}

// Sleeps until woken or `timeout`, and consumes the wake-up.
void VirtualCard::Sleep(std::chrono::milliseconds timeout) const {
    pollfd entry{wake_.Get(), POLLIN, 0};
    if (::poll(&entry, 1, Millis(timeout)) == 1) {
        std::uint64_t count = 0;
        (void)!::read(wake_.Get(), &count, sizeof count);
    }
}

// The thread: enters the lab's network namespace (for this thread only; sockets made here stay in
// it) and then follows the owner's wish until told to stop.
void VirtualCard::Run(int netNamespace, std::promise<int>& entered) {
    if (::setns(netNamespace, CLONE_NEWNET) != 0) {
        entered.set_value(errno);
        return;
    }
    entered.set_value(0);
    Link link;
    for (Wish wish = Snapshot(); !wish.stop; wish = Snapshot()) {
        Follow(wish, link);
    }
}

// One step towards the wish: serve the connection there is, let it leave, or make a new one.
void VirtualCard::Follow(const Wish& wish, Link& link) {
    if (link.socket.Valid() && !link.leaving && (!wish.inserted || link.generation != wish.generation)) {
        link.leaving = true;
        link.leaveBy = std::chrono::steady_clock::now() + kLeaveWait;
    }
    if (link.socket.Valid() && link.leaving && std::chrono::steady_clock::now() > link.leaveBy) {
        link = Link{};
    } else if (link.socket.Valid()) {
        Serve(link);
    } else if (wish.inserted) {
        link = Connect(wish);
        if (!link.socket.Valid()) {
            Sleep(kConnectRetry);
        }
    } else {
        Sleep(kIdleWait);
    }
}

VirtualCard::Link VirtualCard::Connect(const Wish& wish) const {
    Link link;
    link.generation = wish.generation;
    link.atr = wish.mute ? MuteAtr() : wish.atr;
    link.socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (link.socket.Valid() &&
        ::connect(link.socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        link.socket.Reset();
    }
    return link;
}

// Answers one message from vpcd, or returns when woken or after kMessageWait. A broken connection,
// or a leaving one at vpcd's first request, is closed (the loop then reconnects when the card is
// to be in).
void VirtualCard::Serve(Link& link) {
    std::array<pollfd, 2> entries = {pollfd{link.socket.Get(), POLLIN, 0}, pollfd{wake_.Get(), POLLIN, 0}};
    if (::poll(entries.data(), entries.size(), Millis(kMessageWait)) <= 0) {
        return;
    }
    if (entries[1].revents != 0) {
        Sleep(0ms);
        return;
    }
    std::array<std::uint8_t, 2> header{};
    std::vector<std::uint8_t> message;
    bool whole = ReadExact(link.socket.Get(), header.data(), header.size());
    if (whole) {
        message.resize(static_cast<std::size_t>(header[0]) << 8 | header[1]);
        whole = ReadExact(link.socket.Get(), message.data(), message.size());
    }
    if (!whole || !Answer(link, message)) {
        const bool left = link.leaving;
        link = Link{};
        if (left) {
            // vpcd now finds the connection closed, looks once for a new one and, finding none,
            // reports the card gone; only then may the next connection come.
            std::this_thread::sleep_for(kRejoinPause);
        }
    }
}

bool VirtualCard::Answer(const Link& link, const std::vector<std::uint8_t>& message) {
    if (message.size() == 1 && message[0] != kGetAtr) {
        return true;  // power off, power on and reset need no answer
    }
    if (link.leaving) {
        // Closed while vpcd waits for the answer: it notices at once, within this presence check.
        return false;
    }
    if (message.size() == 1) {
        return SendMessage(link.socket.Get(), link.atr.data(), link.atr.size());
    }
    {
        const std::lock_guard lock(mutex_);
        ++apdus_;
    }
    return SendMessage(link.socket.Get(), kSuccess.data(), kSuccess.size());
}

}  // namespace pcsclab
