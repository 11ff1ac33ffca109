// A private mount namespace and network namespace for one lab's pcscd.
//
// In the mount namespace `socketFolder` covers /run/pcscd (where pcscd always puts its socket) and
// `driversFolder` covers /usr/lib/pcsc/drivers (the folder pcscd scans for USB reader drivers).
// The network namespace has only the loopback interface, up, so every lab has its own vpcd ports.
// The namespaces live as long as this object holds their descriptors, across pcscd restarts.
#pragma once

#include "LabPosix.h"

#include <string>

namespace pcsclab {

class LabNamespaces {
public:
    LabNamespaces(const std::string& socketFolder, const std::string& driversFolder);

    int MountFd() const { return mount_.Get(); }
    int NetFd() const { return net_.Get(); }

private:
    UniqueFd mount_;
    UniqueFd net_;
};

}  // namespace pcsclab
