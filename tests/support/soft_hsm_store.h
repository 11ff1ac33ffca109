// A fresh, private SoftHSM2 token store for one test.
#ifndef TAVRO_TEST_SOFT_HSM_STORE_H
#define TAVRO_TEST_SOFT_HSM_STORE_H

#include <filesystem>
#include <optional>
#include <string>

namespace tavro::test {

// Makes a new temporary folder holding softhsm2.conf and a token folder, points SOFTHSM2_CONF at it
// for this process, and on destruction restores SOFTHSM2_CONF and removes the folder.
//
// SoftHSM reads SOFTHSM2_CONF at every C_Initialize, so a module that is finalised and initialised
// again after the store is made sees the new store.
class SoftHsmStore {
public:
    SoftHsmStore();
    ~SoftHsmStore();
    SoftHsmStore(const SoftHsmStore&) = delete;
    SoftHsmStore& operator=(const SoftHsmStore&) = delete;

    // Initialises a token in the store's free slot and sets its user PIN; returns its serial number.
    // Works through SoftHSM directly (C_Initialize ... C_Finalize) while nobody in the process has
    // SoftHSM initialised; otherwise SoftHSM stays bound to the store it was initialised with, so
    // the token is made by softhsm2-util in a child process, and a module initialised before shows
    // it only after its next C_Finalize/C_Initialize.
    std::string InitToken(const std::string& label, const std::string& soPin, const std::string& userPin) const;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path ConfPath() const { return folder_ / "softhsm2.conf"; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> previousConf_;
};

// The SoftHSM library the test module forwards to: $TLXTEST_SOFTHSM, else Debian's path.
std::string SoftHsmLibraryPath();

}  // namespace tavro::test

#endif
