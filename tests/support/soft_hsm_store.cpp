/*
 * Gives a test its own SoftHSM token store and makes tokens with a user PIN in it. SoftHsmStore
 * creates a temporary folder with a configuration file and points SOFTHSM2_CONF there, so SoftHSM
 * finds it both in this process and in children started with environ. InitToken then tries
 * C_Initialize: on success it makes the token through the library's functions, and if SoftHSM is
 * already initialised it hands the job to softhsm2-util. Either way the caller gets the token's
 * serial number. The variable is shared by the whole process, so overlapping stores must be
 * destroyed in reverse order of creation.
 */
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pkcs11_check.h"
#include "soft_hsm_store.h"

extern char** environ;

namespace tavro::test {

namespace {

constexpr const char* kConfVariable = "SOFTHSM2_CONF";

std::filesystem::path MakeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-softhsm-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and afterwards it holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

void WriteConf(const std::filesystem::path& conf, const std::filesystem::path& tokens) {
    std::ofstream out(conf);
    out << "directories.tokendir = " << tokens.string() << "\n"
        << "objectstore.backend = file\n"
        << "log.level = ERROR\n";
    if (!out) {
        throw std::runtime_error("cannot write " + conf.string());
    }
}

// SoftHSM's functions, looked up by name in its own scope (its C_GetFunctionList could hand out
// same-named functions of a module loaded RTLD_GLOBAL).
class SoftHsmLibrary {
public:
    // If a lookup in the body throws, handle_ is already constructed and closes the library. The
    // function pointers must not be used once this object is gone.
    SoftHsmLibrary() : handle_(dlopen(SoftHsmLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            throw std::runtime_error("cannot load SoftHSM: " + std::string(dlerror()));
        }
        Initialize = Get<CK_C_Initialize>("C_Initialize");
        Finalize = Get<CK_C_Finalize>("C_Finalize");
        GetSlotList = Get<CK_C_GetSlotList>("C_GetSlotList");
        GetTokenInfo = Get<CK_C_GetTokenInfo>("C_GetTokenInfo");
        InitToken = Get<CK_C_InitToken>("C_InitToken");
        OpenSession = Get<CK_C_OpenSession>("C_OpenSession");
        CloseSession = Get<CK_C_CloseSession>("C_CloseSession");
        Login = Get<CK_C_Login>("C_Login");
        InitPIN = Get<CK_C_InitPIN>("C_InitPIN");
    }

    CK_C_Initialize Initialize;
    CK_C_Finalize Finalize;
    CK_C_GetSlotList GetSlotList;
    CK_C_GetTokenInfo GetTokenInfo;
    CK_C_InitToken InitToken;
    CK_C_OpenSession OpenSession;
    CK_C_CloseSession CloseSession;
    CK_C_Login Login;
    CK_C_InitPIN InitPIN;

private:
    template <typename Function>
    Function Get(const char* name) const {
        void* symbol = dlsym(handle_.get(), name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("SoftHSM lacks ") + name);
        }
        return reinterpret_cast<Function>(symbol);
    }
    struct Closer {
        void operator()(void* handle) const { dlclose(handle); }
    };
    std::unique_ptr<void, Closer> handle_;
};

// Cuts the blank padding from a fixed-width field that has no terminator. With width 16, "ab" and
// 14 blanks give index 1 and so length 2; an all-blank field gives npos, and npos + 1 wraps to 0,
// an empty string.
std::string Trimmed(const unsigned char* field, std::size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

CK_UTF8CHAR_PTR Utf8(const std::string& text) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data()));
}

// Returns the first slot whose token is not yet initialised. The list takes two calls, first for
// the count and then for the ids, and slots whose token info cannot be read are skipped.
CK_SLOT_ID FreeSlot(const SoftHsmLibrary& hsm) {
    CK_ULONG length = 0;
    Check(hsm.GetSlotList(CK_FALSE, nullptr, &length), "C_GetSlotList");
    std::vector<CK_SLOT_ID> slots(length);
    Check(hsm.GetSlotList(CK_FALSE, slots.data(), &length), "C_GetSlotList");
    for (CK_ULONG i = 0; i < length; ++i) {
        CK_TOKEN_INFO info{};
        if (hsm.GetTokenInfo(slots[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
            return slots[i];
        }
    }
    throw std::runtime_error("SoftHSM has no free slot");
}

void SetUserPin(const SoftHsmLibrary& hsm, CK_SLOT_ID slot, const std::string& soPin, const std::string& userPin) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    Check(hsm.OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), "C_OpenSession");
    const CK_RV login = hsm.Login(session, CKU_SO, Utf8(soPin), soPin.size());
    // A failed login skips C_InitPIN and its code is carried on, so the session is closed before
    // Check can throw.
    const CK_RV initPin = login == CKR_OK ? hsm.InitPIN(session, Utf8(userPin), userPin.size()) : login;
    hsm.CloseSession(session);  // also logs the SO out
    Check(initPin, "C_Login(SO)/C_InitPIN");
}

std::string InitTokenDirectly(const SoftHsmLibrary& hsm, const std::string& label, const std::string& soPin,
                              const std::string& userPin) {
    const CK_SLOT_ID slot = FreeSlot(hsm);
    // C_InitToken takes the label without a length and expects exactly 32 bytes, so longer labels
    // are cut and shorter ones padded: "test" gets 28 blanks.
    std::string paddedLabel = label.substr(0, 32);
    paddedLabel.resize(32, ' ');
    Check(hsm.InitToken(slot, Utf8(soPin), soPin.size(), Utf8(paddedLabel)), "C_InitToken");
    SetUserPin(hsm, slot, soPin, userPin);
    CK_TOKEN_INFO info{};
    Check(hsm.GetTokenInfo(slot, &info), "C_GetTokenInfo");
    return Trimmed(info.serialNumber, sizeof info.serialNumber);
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Runs a program found on PATH and returns what it wrote to stdout; throws unless it exits with 0.
std::string RunTool(const std::vector<std::string>& arguments) {
    Descriptor readEnd;
    Descriptor writeEnd;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    readEnd.fd = pipeEnds[0];
    writeEnd.fd = pipeEnds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, readEnd.fd);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::system_error(spawned, std::generic_category(), "spawn " + arguments[0]);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    // Setting fd to -1 keeps the destructor from closing the same number a second time.
    close(writeEnd.fd);
    writeEnd.fd = -1;
    std::string output;
    char buffer[4096];
    // Reading to the end before waitpid keeps a child with much output from blocking on a full
    // pipe.
    for (ssize_t got = 0; (got = read(readEnd.fd, buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed: " + output);
    }
    return output;
}

// The serial number of the token that softhsm2-util --show-slots lists in slot `slot`.
std::string SerialInShowSlots(const std::string& listing, const std::string& slot) {
    std::istringstream lines(listing);
    std::string line;
    bool inSlot = false;
    const std::string serialKey = "Serial number:";
    while (std::getline(lines, line)) {
        if (line.rfind("Slot ", 0) == 0) {
            // The whole line must match, so slot 12 is not taken for slot 123.
            inSlot = line == "Slot " + slot;
        } else if (const std::size_t at = line.find(serialKey); inSlot && at != std::string::npos) {
            const std::string serial = line.substr(at + serialKey.size());
            const std::size_t first = serial.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : serial.substr(first, serial.find_last_not_of(' ') - first + 1);
        }
    }
    throw std::runtime_error("softhsm2-util does not list slot " + slot);
}

std::string InitTokenWithTool(const std::string& label, const std::string& soPin, const std::string& userPin) {
    const std::string made = RunTool({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", soPin, "--pin", userPin});
    const std::string marker = "reassigned to slot ";
    const std::size_t at = made.find(marker);
    if (at == std::string::npos) {
        throw std::runtime_error("unexpected softhsm2-util output: " + made);
    }
    // Takes the digits after the marker: "reassigned to slot 123" followed by a newline gives
    // "123". If the digits end the text, npos makes the length huge and substr stops at the end.
    const std::string slot = made.substr(at + marker.size(), made.find_first_not_of("0123456789", at + marker.size()) - at - marker.size());
    return SerialInShowSlots(RunTool({"softhsm2-util", "--show-slots"}), slot);
}

}  // namespace

std::string SoftHsmLibraryPath() {
    const char* path = std::getenv("TLXTEST_SOFTHSM");
    return path != nullptr && *path != '\0' ? path : "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
}

SoftHsmStore::SoftHsmStore() : folder_(MakeTempFolder()) {
    // The destructor does not run when a constructor throws, so the folder is removed here. The
    // environment is changed only after this block, so a failure in it leaves SOFTHSM2_CONF
    // untouched.
    try {
        std::filesystem::create_directory(folder_ / "tokens");
        WriteConf(ConfPath(), folder_ / "tokens");
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
    if (const char* previous = std::getenv(kConfVariable)) {
        // Copied, because setenv may invalidate the pointer from getenv. An empty optional means
        // the variable was not set.
        previousConf_ = previous;
    }
    setenv(kConfVariable, ConfPath().c_str(), 1);
}

SoftHsmStore::~SoftHsmStore() {
    if (previousConf_) {
        setenv(kConfVariable, previousConf_->c_str(), 1);
    } else {
        unsetenv(kConfVariable);
    }
    // The error_code overload reports removal failures without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string SoftHsmStore::InitToken(const std::string& label, const std::string& soPin, const std::string& userPin) const {
    SoftHsmLibrary hsm;
    const CK_RV rv = hsm.Initialize(nullptr);
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return InitTokenWithTool(label, soPin, userPin);
    }
    Check(rv, "C_Initialize(SoftHSM)");
    // Declared after hsm, so it is destroyed first and C_Finalize runs while the library is still
    // loaded. It is set up after Check, so a failed C_Initialize is not finalised.
    struct Finalizer {
        const SoftHsmLibrary& hsm;
        ~Finalizer() { hsm.Finalize(nullptr); }
    } finalizer{hsm};
    return InitTokenDirectly(hsm, label, soPin, userPin);
}

}  // namespace tavro::test
