// A virtual smart card for one vpcd reader of a PcscLab.
//
// The card is a TCP client of the reader's vpcd port inside the lab's network namespace, served on
// a thread of its own. vpcd's wire format both ways: 2-byte big-endian length, then the payload.
// 1-byte payloads from vpcd are control messages (0x00 power off, 0x01 power on, 0x02 reset,
// 0x04 get ATR, answered with the ATR); longer ones are APDUs, answered 90 00.
// Connected means inserted. vpcd polls every 400 ms, so pcscd sees a change after up to about
// 0.7 s: wait with WaitCard (PcscWait.h) before relying on it.
#pragma once

#include "LabPosix.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcsclab {

class PcscLab;

class VirtualCard {
public:
    // A card for vpcd reader `readerIndex` (0 or 1) of `lab`, not inserted yet. The lab is needed
    // only while the card is made (its thread enters the lab's network namespace then).
    VirtualCard(const PcscLab& lab, int readerIndex, std::vector<std::uint8_t> atr = TokenAtr(0));
    // Removes the card.
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Inserted, the card reconnects by itself whenever vpcd goes away (a pcscd restart).
    void Insert();
    void Remove();
    // The card stops answering usably: it is re-inserted answering an ATR longer than the 33 bytes
    // an ATR may have, which pcscd reports as PRESENT|MUTE.
    void Mute();
    // Re-inserted with its own ATR: usable again.
    void AnswerAgain();
    // The ATR of the next insertion (Insert after Remove, Mute, AnswerAgain).
    void SetAtr(std::vector<std::uint8_t> atr);

    const std::string& ReaderName() const { return readerName_; }
    // Number of APDUs the card has answered.
    unsigned long ApduCount() const;

    // A T=0 ATR whose last byte is `token`: the test module puts token `token` into such a card.
    static std::vector<std::uint8_t> TokenAtr(std::uint8_t token);
    static constexpr std::size_t kMuteAtrLength = 34;

private:
    // What the owner wants; the thread follows it.
    struct Wish {
        bool stop = false;
        bool inserted = false;
        bool mute = false;
        unsigned long generation = 0;  // changes when the card must be re-inserted
        std::vector<std::uint8_t> atr;
    };
    // One connection to vpcd, with the ATR it answers. A leaving link closes when vpcd next asks
    // something, and the card stays away a moment: vpcd, finding the connection closed, accepts a
    // waiting new connection within the same presence check, and pcscd would never see the card
    // leave if the next connection were already waiting.
    struct Link {
        UniqueFd socket;
        unsigned long generation = 0;
        std::vector<std::uint8_t> atr;
        bool leaving = false;
        std::chrono::steady_clock::time_point leaveBy;
    };

    void Change(bool inserted, bool mute, bool reinsert);
    Wish Snapshot() const;
    void Wake() const;
    void Sleep(std::chrono::milliseconds timeout) const;
    void Run(int netNamespace, std::promise<int>& entered);
    Link Connect(const Wish& wish) const;
    void Follow(const Wish& wish, Link& link);
    void Serve(Link& link);
    bool Answer(const Link& link, const std::vector<std::uint8_t>& message);

    const int port_;
    const std::string readerName_;
    UniqueFd wake_;
    mutable std::mutex mutex_;
    Wish wish_;
    unsigned long apdus_ = 0;
    std::thread thread_;
};

// The cards of a lab's vpcd readers, each made on first use (with `atr`) and kept until Clear().
class CardRack {
public:
    VirtualCard& In(const PcscLab& lab, int readerIndex,
                    const std::vector<std::uint8_t>& atr = VirtualCard::TokenAtr(0)) {
        std::unique_ptr<VirtualCard>& card = cards_[readerIndex];
        if (!card) {
            card = std::make_unique<VirtualCard>(lab, readerIndex, atr);
        }
        return *card;
    }
    // Removes every card (do it before the lab goes).
    void Clear() { cards_.clear(); }

private:
    std::map<int, std::unique_ptr<VirtualCard>> cards_;
};

}  // namespace pcsclab
