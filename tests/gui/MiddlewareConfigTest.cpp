// The middleware's settings file: what is read from it, and what its two settings govern: a log of
// the module's calls and the validity warnings of certificates.
#include "ContentTest.h"
#include "LocalTimeZone.h"
#include "SaveChecks.h"
#include "ScreenColours.h"

#include "certificate_files.h"
#include "token/CertificateValidity.h"
#include "token/KeyrionManagerMain.h"
#include "ui/CertInfoDialog.h"
#include "ui/ReadableColour.h"
#include "ui/ObjectTree.h"

#include <wx/stattext.h>

#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tavro::test;

// The path is relative, so the text lands in the prefs folder of the current directory. Opening
// the stream replaces an earlier file but creates no folder and reports no failure, so callers set
// up `install` or call Open() first.
void WriteSettings(const std::string& text)
{
    std::ofstream(fs::path("prefs") / "TavroMiddlewareConf.xml") << text;
}

class MiddlewareConfigTest : public ContentTest {};

TEST_F(MiddlewareConfigTest, ValuesAreReadByTheFilesRules)
{
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        bool logActive;
        const char* logPath;
        const char* debugLevel;
        bool check;
        // Kept as the attribute's text. ValidityWarningDays turns it into a number later, so an
        // absent attribute is expected as an empty string here and not as the default of 30.
        const char* delay;
    };
    // In the case with two Log elements, the first sets the flag and the path "first". The second
    // turns the flag off and sets the level to "1", but has no Path, so "first" stays. In the
    // broken case the Log element is never closed: the flag stands before the error, yet nothing
    // of it may be taken.
    const Case cases[] = {
        {"everything", "<Manager><Settings><Log Activate=\"1\" Path=\"/var/log/t.log\" DebugLevel=\"2\"/>"
                       "<CheckCertValidity Activate=\"1\" ValidityDelay=\"15\"/></Settings></Manager>",
         true, "/var/log/t.log", "2", true, "15"},
        {"only the exact 1 activates", "<Manager><S><Log Activate=\"true\"/><CheckCertValidity Activate=\" 1\"/></S>"
                                       "</Manager>",
         false, "", "", false, ""},
        {"yes is not 1", "<Manager><S><Log Activate=\"yes\" Path=\"p\"/></S></Manager>", false, "p", "", false, ""},
        {"a later element overrides the flag, an absent string stays",
         "<Manager><S><Log Activate=\"1\" Path=\"first\"/><Log Activate=\"0\" DebugLevel=\"1\"/></S></Manager>", false,
         "first", "1", false, ""},
        {"settings one level too high", "<Manager><Log Activate=\"1\" Path=\"p\"/></Manager>", false, "", "", false, ""},
        {"empty root", "<Manager/>", false, "", "", false, ""},
        {"another root", "<Settings><S><Log Activate=\"1\"/></S></Settings>", false, "", "", false, ""},
        {"broken", "<Manager><S><Log Activate=\"1\"></S></Manager>", false, "", "", false, ""},
        {"no file", nullptr, false, "", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own installation, and the settings are written before OpenFrame(),
        // because the manager's fields are compared as they stand once the frame is open.
        install = std::make_unique<InstallDir>(TLXTEST_MODULE);
        if (c.file)
            WriteSettings(c.file);
        OpenFrame();
        const KeyrionManagerMain& manager = Manager();
        EXPECT_EQ(manager.logActive, c.logActive);
        EXPECT_EQ(manager.logPath, c.logPath);
        EXPECT_EQ(manager.debugLevel, c.debugLevel);
        EXPECT_EQ(manager.checkCertValidity, c.check);
        EXPECT_EQ(manager.validityDelay, c.delay);
        // The frame goes before the installation it was opened on.
        CloseFrame();
        install.reset();
    }
}

TEST_F(MiddlewareConfigTest, CallLogNamesCallsAndResultsButNeverAPin)
{
    ScratchFolder folder;
    const fs::path log = folder / "calls.log";
    // The parts are set up one by one because the settings must name a log inside the scratch
    // folder before the frame opens.
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    store = std::make_unique<SoftHsmStore>();
    serial = store->InitToken(kLabel, kSoPin, kUserPin);
    module = std::make_unique<TestModule>(TLXTEST_MODULE);
    module->Reset();
    WriteSettings("<Manager><S><Log Activate=\"1\" Path=\"" + log.string() + "\" DebugLevel=\"2\"/></S></Manager>");
    OpenFrame();
    InsertCard();

    // An unusual string, so that finding it in the log can only mean the typed PIN was written
    // there.
    const std::string secret = "Zq7#Wp";
    Type("ID_TEXTCTRL1", kUserPin);
    Type("ID_TEXTCTRL2", secret);
    Type("ID_TEXTCTRL3", secret);
    // The expectation comes before the click, since the message appears while the click is being
    // handled.
    Dialogs().ExpectMessage("PIN Successfully Changed", "Tavro Manager", wxICON_INFORMATION);
    Click("ID_BUTTON7");
    // The first change succeeded, so the card's PIN is now `secret`. This one is wrong and gives
    // the refused C_Login looked for below.
    Type("ID_TEXTCTRL1", "Wr0ngPin");
    Type("ID_TEXTCTRL2", secret);
    Type("ID_TEXTCTRL3", secret);
    Dialogs().ExpectMessage("The Password (PIN) is incorrect.\nConsecutive incorrect attempts will render the "
                            "Smartcard unusable.\nCheck the original correct PIN is being entered.",
                            "Tavro Manager - Error", wxICON_ERROR);
    Click("ID_BUTTON7");
    // Closed before the log is read, so that the C_Finalize entry checked below is in it.
    CloseFrame();

    const std::string text = ReadBytes(log);
    EXPECT_NE(text.find(" C_Login rv=0x00000000 CKR_OK "), std::string::npos) << text;
    EXPECT_NE(text.find(" C_Login rv=0x000000A0 CKR_PIN_INCORRECT "), std::string::npos) << text;
    EXPECT_NE(text.find(" C_Finalize rv="), std::string::npos);
    EXPECT_NE(text.find(" attributes 0x"), std::string::npos) << "level 2 lists the templates' attributes";
    // The new PIN was passed in a successful change, the wrong one in a refused login, and the
    // label belongs to the token. At level 2 the log may list attributes but must show none of
    // these texts.
    for (const std::string& never : {secret, std::string("Wr0ngPin"), std::string(kLabel)})
        EXPECT_EQ(text.find(never), std::string::npos) << never << " is in the log";
    struct stat status {};
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    // st_mode also holds the file type, which the mask removes. 0600 leaves reading and writing to
    // the owner and nothing to the group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(MiddlewareConfigTest, UnwritableLogPathLogsNothingAndSaysNothing)
{
    ScratchFolder folder;
    install = std::make_unique<InstallDir>(TLXTEST_MODULE);
    // The path is the folder itself. A directory cannot be opened as a file for writing, whatever
    // rights the user running the test has.
    WriteSettings("<Manager><S><Log Activate=\"1\" Path=\"" + folder.Path().string() + "\"/></S></Manager>");
    OpenFrame();
    // The setting asks for a log, but callLogging tells whether one is really being written. No
    // message is expected, and nothing may appear in the folder either.
    EXPECT_FALSE(Manager().callLogging);
    EXPECT_TRUE(folder.Entries().empty());
}

TEST_F(MiddlewareConfigTest, CertificatesNeedingAttentionAreMarked)
{
    struct Case {
        const char* label;
        // Start and end in days from now: {-30, -1} ended yesterday, {2, 30} starts in two days.
        Validity validity;
        const char* note;  // nullptr: none
    };
    const Case cases[] = {
        {"Expired", {-30, -1}, "This certificate has expired."},
        {"Not yet", {2, 30}, "This certificate is not valid yet."},
        {"Expiring", {-1, 5}, "This certificate expires in 5 days."},
        {"Fine", {-1, 365}, nullptr},
    };
    // Open() provides the installation the settings are written into. Its frame started without
    // them, so it is closed and opened again to have them read.
    Open();
    WriteSettings("<Manager><S><CheckCertValidity Activate=\"1\" ValidityDelay=\"10\"/></S></Manager>");
    CloseFrame();
    OpenFrame();
    ASSERT_TRUE(Manager().checkCertValidity);
    // Gives every certificate an identifier of its own, 1 to 4, so that none is taken for
    // another's.
    unsigned char id = 1;
    for (const Case& c : cases) {
        Key key = RsaKeyOf(1024);
        Certificate certificate = IssueCertificate(*key, {{"CN", c.label}}, nullptr, nullptr, false, c.validity);
        Content().AddCertificateObject(c.label, {id++}, DerOf(*certificate));
    }
    InsertCard();
    // A folder row carries no warning, so its colour is the reference: the three certificates with
    // a note must differ from it, and "Fine", with 365 days left against a delay of 10, must match
    // it.
    const wxColour normal = Tree()->ItemColour(FindItem("Third-party certificates"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const wxDataViewItem item = FindItem(c.label);
        ASSERT_TRUE(item.IsOk());
        EXPECT_EQ(Tree()->ItemColour(item) != normal, c.note != nullptr);
        Select(item);
        // The checks run inside the dialog that the click below opens. Without a note the text
        // field must be hidden, and its text is then not compared.
        Dialogs().ExpectDialog<CertInfoDialog>("Certificate information dialog", [&](CertInfoDialog* dialog) {
            auto* note = Named<wxStaticText>(dialog, "ID_STATICTEXT1");
            EXPECT_EQ(note->IsShown(), c.note != nullptr);
            if (c.note) {
                EXPECT_EQ(note->GetLabelText(), c.note);
            }
            return 4;
        });
        Click("ID_BUTTON12");
    }
}

TEST(ValidityDelay, WholeNumbersOnlyElseThirtyDays)
{
    EXPECT_EQ(ValidityWarningDays("15"), 15);
    // Zero is a whole number like any other and does not fall back to 30.
    EXPECT_EQ(ValidityWarningDays("0"), 0);
    for (const char* text : {"", "ten", "1.5", "-3", " 7", "7 "})
        EXPECT_EQ(ValidityWarningDays(text), 30) << text;
}

// The note names the days left from today to the day the certificate ends, both days as the local
// time zone's calendar has them.
TEST(ValidityNote, NamesTheDaysLeftOnTheLocalCalendar)
{
    Key key = RsaKeyOf(1024);
    Certificate certificate = IssueCertificate(*key, {{"CN", "Ending"}});
    SetValidityTimes(*certificate, "20270101000000Z", "20271214003000Z", *key);
    const Bytes der = DerOf(*certificate);
    // timegm reads the fields as UTC whatever TZ says, so a case means the same moment in every
    // zone. Months are given as 1 to 12 and stored as 0 to 11.
    const auto utc = [](int month, int day, int hour, int minute) {
        struct tm moment {};
        moment.tm_year = 2027 - 1900;
        moment.tm_mon = month - 1;
        moment.tm_mday = day;
        moment.tm_hour = hour;
        moment.tm_min = minute;
        return timegm(&moment);
    };
    // At 22:30 UTC on the 13th it is 07:30 on the 14th in Tokyo and the end is at 09:30 that day:
    // today. In New York it is 17:30 on the 13th and the end is at 19:30: also today. In Paris it
    // is 23:30 and the end is at 01:30 the next day: 1 day. From 13 November there are 31 days
    // left, more than the 30 asked for, so there is no note.
    struct Case {
        const char* zone;
        std::time_t now;
        const char* note;
    };
    // The end is 14 December, 00:30 UTC.
    const Case cases[] = {
        {"UTC", utc(12, 4, 10, 0), "This certificate expires in 10 days."},
        {"UTC", utc(12, 13, 22, 30), "This certificate expires in 1 day."},
        {"Europe/Paris", utc(12, 13, 22, 30), "This certificate expires in 1 day."},
        {"Asia/Tokyo", utc(12, 13, 22, 30), "This certificate expires today."},
        {"America/New_York", utc(12, 13, 22, 30), "This certificate expires today."},
        {"UTC", utc(12, 14, 0, 31), "This certificate has expired."},
        {"UTC", utc(1, 1, 0, 0) - 1, "This certificate is not valid yet."},
        {"UTC", utc(11, 13, 0, 0), ""},
    };
    for (const Case& c : cases) {
        // Needs a name: an unnamed object would end with this statement and put the old TZ back
        // before the note is computed.
        const LocalTimeZone zone(c.zone);
        EXPECT_EQ(ValidityNote(ValidityOf(der, 30, c.now)), c.note) << c.zone << " " << c.now;
    }
}

// Run by the suite under each desktop theme (see ThemeContrastTest.cpp).
TEST_F(MiddlewareConfigTest, MarkedCertificateReadableOnTheTheme)
{
    Open();
    WriteSettings("<Manager><S><CheckCertValidity Activate=\"1\" ValidityDelay=\"10\"/></S></Manager>");
    CloseFrame();
    OpenFrame();
    Key key = RsaKeyOf(1024);
    Certificate certificate = IssueCertificate(*key, {{"CN", "Expired"}}, nullptr, nullptr, false, {-30, -1});
    Content().AddCertificateObject("Expired", {1}, DerOf(*certificate));
    InsertCard();
    const wxDataViewItem item = FindItem("Expired");
    ASSERT_TRUE(item.IsOk());
    ShowContentPage();
    // Moves the selection to another row, so that the certificate's row is measured with its
    // ordinary background and not the selection's.
    Select(FindItem("Third-party certificates"));
    const wxRect row = Tree()->GetItemRect(item);
    // Without a visible row there would be no pixels to take the background from.
    ASSERT_FALSE(row.IsEmpty());
    // The background is taken from what is drawn, while the text colour is the one the tree
    // reports, so the contrast is measured against the real theme.
    const wxColour background = DominantColourShown(Tree(), row);
    const wxColour text = Tree()->ItemColour(item);
    EXPECT_GE(ContrastRatio(text, background), kReadableContrast)
        << text.GetAsString(wxC2S_HTML_SYNTAX) << " on " << background.GetAsString(wxC2S_HTML_SYNTAX);
}

} // namespace
