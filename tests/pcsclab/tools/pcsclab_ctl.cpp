// The PC/SC lab as a command for other processes (end-to-end tests, the demo): starts a lab with
// the two vpcd readers, prints "socket <path>" (for PCSCLITE_CSOCK_NAME) and "ready", then takes one
// command per line on standard input and answers "ok" or "error <text>":
//   insert <reader> [<token>]   a virtual card into vpcd reader 0 or 1 (ATR naming token k)
//   remove <reader> | mute <reader> | answer <reader>
//   stop-daemon | start-daemon
//   quit                        (end of input also quits)
// Everything the lab started goes with it.
#include "PcscLab.h"
#include "PcscWait.h"
#include "VirtualCard.h"

#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

pcsclab::VirtualCard& CardIn(pcsclab::PcscLab& lab, pcsclab::CardRack& cards, int reader, int token)
{
    return cards.In(lab, reader, pcsclab::VirtualCard::TokenAtr(std::uint8_t(token)));
}

void Run(pcsclab::PcscLab& lab, pcsclab::CardRack& cards, const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    int reader = -1;
    int token = 0;
    words >> command >> reader >> token;
    if (command == "insert") {
        pcsclab::VirtualCard& card = CardIn(lab, cards, reader, token);
        card.Insert();
        if (!pcsclab::WaitCard(card.ReaderName(), pcsclab::CardState::Usable))
            throw std::runtime_error("the card never became usable");
    } else if (command == "remove") {
        pcsclab::VirtualCard& card = CardIn(lab, cards, reader, token);
        card.Remove();
        if (!pcsclab::WaitCard(card.ReaderName(), pcsclab::CardState::Absent))
            throw std::runtime_error("the card never left");
    } else if (command == "mute") {
        CardIn(lab, cards, reader, token).Mute();
    } else if (command == "answer") {
        CardIn(lab, cards, reader, token).AnswerAgain();
    } else if (command == "stop-daemon") {
        lab.StopDaemon();
    } else if (command == "start-daemon") {
        lab.StartDaemon();
    } else {
        throw std::runtime_error("unknown command: " + line);
    }
}

} // namespace

int main()
{
    try {
        pcsclab::PcscLab lab;
        pcsclab::CardRack cards;
        std::cout << "socket " << pcsclab::PcscLab::SocketPath() << "\nready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line) && line != "quit") {
            if (line.empty())
                continue;
            try {
                Run(lab, cards, line);
                std::cout << "ok" << std::endl;
            } catch (const std::exception& error) {
                std::cout << "error " << error.what() << std::endl;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "pcsclab_ctl: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
