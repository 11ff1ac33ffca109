/*
 * Feeds lists of command-line arguments through ParseStartupSwitches and checks which of the two
 * start modes, admin or PIN unlock, comes back set.
 */
#include "app/KeyrionManagerApp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

StartupSwitches Parse(std::vector<wxString> args)
{
    args.insert(args.begin(), "TavroManager");
    std::vector<wxChar*> argv;
    // The pointers lead into the strings of args, so the program name has to be inserted before
    // this loop: a later insertion could move the strings.
    for (wxString& arg : args)
        argv.push_back(const_cast<wxChar*>(arg.wc_str()));
    argv.push_back(nullptr);
    return ParseStartupSwitches(int(args.size()), argv.data());
}

TEST(StartupSwitches, AreRecorded)
{
    struct Case {
        std::vector<wxString> args;
        bool admin;
        bool unlock;
    };
    // With both switches given, admin wins in either order: {"-u", "--admin"} expects unlock to be
    // false.
    const Case cases[] = {
        {{}, false, false},
        {{"-a"}, true, false},
        {{"--admin"}, true, false},
        {{"-u"}, false, true},
        {{"--unlock"}, false, true},
        {{"-a", "-u"}, true, false},
        {{"-u", "--admin"}, true, false},
        // An unknown option gets the usage text; what was recognised before it still counts.
        {{"-u", "--bogus"}, false, true},
        {{"stray"}, false, false},
    };
    for (const Case& c : cases) {
        const StartupSwitches found = Parse(c.args);
        wxString line;
        for (const wxString& arg : c.args)
            line += arg + " ";
        EXPECT_EQ(found.adminMode, c.admin) << line;
        EXPECT_EQ(found.unlockPinMode, c.unlock) << line;
    }
}

} // namespace
