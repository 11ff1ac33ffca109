// The public key dialog: what it shows, Copy, Save to a ".pub" or PEM file, Ok; for an RSA key and
// for a key on a curve.
#include "FileTypes.h"
#include "GuiTest.h"
#include "SaveChecks.h"

#include "self_signed.h"
#include "token/HexString.h"
#include "token/KeyTypes.h"
#include "ui/ViewPubKeyInfoDlg.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <regex>

namespace {

const wxString kTitle = "Public Key";
// Each byte has to give two digits: 0x0B becomes 0B and 0x00 becomes 00, so nine bytes make the 18
// digits of kModulusHex. A conversion that drops leading zeros or stops at a zero byte would show
// up.
const unsigned char kModulus[] = {0xC3, 0x5A, 0x0B, 0x7E, 0x91, 0xD4, 0x00, 0xFF, 0x3C};
const unsigned char kExponent[] = {0x01, 0x00, 0x01};
const char kModulusHex[] = "C35A0B7E91D400FF3C";
// Lines inside the text end in a bare line feed; only the very last one ends in CR LF.
const std::string kKeyFile = "PUBLIC KEY MODULUS\n\nC35A0B7E91D400FF3C\n\nPUBLIC KEY EXPONENT\n\n010001\r\n";

// The texts that SaveChecks expects around a save, shared by all the RSA tests that use it.
const SaveBoxes kPublicKeySave = {"Save public key to file", kKeyFileTypes, "Public key correctly saved",
                                  "General Error", "Error writing key"};

// What the save writes in each file type: the ".pub" text (first), and a PEM key of the same numbers.
std::vector<SavedFile> KeySaves()
{
    const tavro::test::Bytes modulus(std::begin(kModulus), std::end(kModulus));
    const tavro::test::Bytes exponent(std::begin(kExponent), std::end(kExponent));
    // The leading number is the position of the type in the file dialog's list. The ".pub" file is
    // compared as text, while the PEM file is read back by the function given last and compared by
    // its numbers. SavingPub relies on ".pub" being first.
    return {{0, ".pub", kKeyFile}, {1, ".pem", KeyNumbers(modulus, exponent), PemPublicKeyNumbers}};
}

// A field's digits, without the line breaks it shows them in.
wxString Digits(const wxString& shown)
{
    // Fields are compared through this, because where the lines break depends on the field's width
    // and is not part of the value.
    wxString digits = shown;
    digits.Replace("\n", "");
    return digits;
}

class PublicKeyDialogTest : public GuiTest {
protected:
    PublicKeyDialogTest() { dialog.SetKey(HexString(kModulus, sizeof kModulus), HexString(kExponent, sizeof kExponent)); }

    SaveChecks Saving(const SavedFile& file)
    {
        // The press is handed over as a function, so the checks in SaveChecks can trigger a save
        // without knowing the dialog. It captures this, so the result must not outlive the
        // fixture.
        return SaveChecks(kPublicKeySave, file, [this] { Press(&dialog, "ID_BUTTON2"); });
    }
    SaveChecks SavingPub() { return Saving(KeySaves().front()); }

    // Copy and Save are pressed here without the dialog being shown; OkEndsTheDialogWithFour is
    // the test that runs it modally.
    ViewPubKeyInfoDlg dialog;
};

TEST(PublicKeyFileText, HeadingsNumbersAndOneCrLfAtTheEnd)
{
    const std::string text = PublicKeyFileText(kModulusHex, "010001");
    EXPECT_EQ(text, kKeyFile);
    // find returns the first CR, so finding it two characters before the end proves there is no
    // earlier one.
    EXPECT_EQ(text.find('\r'), text.size() - 2);
    // Empty numbers leave the headings and blank lines in place, so the layout of the text does
    // not depend on its values.
    EXPECT_EQ(PublicKeyFileText("", ""), "PUBLIC KEY MODULUS\n\n\n\nPUBLIC KEY EXPONENT\n\n\r\n");
}

TEST_F(PublicKeyDialogTest, ShownForTheKeyWithItsLayout)
{
    // The function inspects the dialog in place of a user, and the number it returns stands for
    // the dialog's result. It is queued first because ShowPublicKeyDialog below opens the dialog.
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>(kTitle, [](ViewPubKeyInfoDlg* shown) {
        EXPECT_EQ(shown->GetParent(), nullptr);
        // wxDEFAULT_DIALOG_STYLE is made up of several bits; comparing the masked value with the
        // whole constant requires all of them, not just one.
        EXPECT_EQ(shown->GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, long(wxDEFAULT_DIALOG_STYLE));
        EXPECT_FALSE(shown->HasFlag(wxRESIZE_BORDER));
        // 516 x 449, taller where the content needs more (the buttons' own height).
        const int frameHeight = shown->GetSize().y - shown->GetClientSize().y;
        EXPECT_EQ(shown->GetSize().x, 516);
        // The height of 449 includes the window frame. With a frame of 30, say, the client area is
        // 419 high, unless the sizer needs more, in which case its minimum wins.
        EXPECT_EQ(shown->GetClientSize().y, std::max(449 - frameHeight, shown->GetSizer()->GetMinSize().y));
        const wxRect screen = wxDisplay(0u).GetGeometry();
        // The centre may be off by 2 pixels, which leaves room for the halves lost when odd sizes
        // are divided.
        const wxPoint centre = shown->GetRect().GetPosition() + shown->GetSize() / 2;
        EXPECT_NEAR(centre.x, screen.x + screen.width / 2, 2);
        EXPECT_NEAR(centre.y, screen.y + screen.height / 2, 2);

        EXPECT_EQ(Named<wxStaticBox>(shown, "ID_STATICBOX1")->GetLabel(), "RSA Public Key information");
        EXPECT_EQ(Named<wxStaticText>(shown, "ID_STATICTEXT1")->GetLabelText(), "Modulus:");
        EXPECT_EQ(Named<wxStaticText>(shown, "ID_STATICTEXT2")->GetLabelText(), "Exponent:");
        // Read-only but enabled: they take the focus, scroll and select.
        struct Field {
            const char* name;
            const char* value;
            int height;
            bool scrollsSideways;
        };
        // The two fields differ in height, and only the modulus has a horizontal scroll bar; the
        // other checks are the same for both.
        for (const Field& f : {Field{"ID_TEXTCTRL1", kModulusHex, 200, true}, Field{"ID_TEXTCTRL2", "010001", 100, false}}) {
            auto* field = Named<wxTextCtrl>(shown, f.name);
            // A missing control is passed over, so the checks on the remaining fields still run
            // instead of crashing on a null pointer.
            if (!field)
                continue;
            EXPECT_EQ(Digits(field->GetValue()), f.value) << f.name;
            EXPECT_TRUE(field->IsMultiLine()) << f.name;
            EXPECT_TRUE(field->IsEnabled()) << f.name;
            EXPECT_FALSE(field->IsEditable()) << f.name;
            EXPECT_EQ(field->GetSize().GetHeight(), f.height) << f.name;
            EXPECT_TRUE(field->HasFlag(wxVSCROLL)) << f.name;
            EXPECT_EQ(field->HasFlag(wxHSCROLL), f.scrollsSideways) << f.name;
            EXPECT_TRUE(field->HasFlag(wxBORDER_NONE)) << f.name;
        }
        // Both fields span the box.
        EXPECT_EQ(Named<wxTextCtrl>(shown, "ID_TEXTCTRL1")->GetSize().GetWidth(),
                  Named<wxTextCtrl>(shown, "ID_TEXTCTRL2")->GetSize().GetWidth());
        EXPECT_GT(Named<wxTextCtrl>(shown, "ID_TEXTCTRL1")->GetSize().GetWidth(), 450);

        const char* buttons[][2] = {{"ID_BUTTON1", "Copy"}, {"ID_BUTTON2", "Save"}, {"ID_BUTTON3", "OK"}};
        // Carries the position of the button before, so the loop proves the order from left to
        // right as well as the labels.
        int left = 0;
        for (const auto& [name, label] : buttons) {
            auto* button = Named<wxButton>(shown, name);
            if (!button)
                continue;
            EXPECT_EQ(button->GetLabelText(), label);
            EXPECT_GT(button->GetPosition().x, left) << name << " is not right of the one before";
            left = button->GetPosition().x;
        }
        EXPECT_EQ(shown->GetDefaultItem(), Named<wxButton>(shown, "ID_BUTTON3"));
        // The same result that the OK button gives, as OkEndsTheDialogWithFour checks.
        return 4;
    });
    ShowPublicKeyDialog(kModulusHex, "010001");
}

// A 2048-bit modulus (512 digits) shows whole in its field, in lines of whole bytes that fit its
// width, without scrolling; the field takes the focus and selects all of it.
TEST_F(PublicKeyDialogTest, WholeModulusShowsAndCanBeSelected)
{
    unsigned char bytes[256];
    // Starting at 0xC3 the step of 7 wraps around at 256. As 7 and 256 share no factor, each byte
    // value occurs exactly once, so a lost, repeated or swapped line changes the digits.
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(0xC3 + 7 * i);
    const wxString modulus = HexString(bytes, sizeof bytes);
    ASSERT_EQ(modulus.length(), 512u);
    ViewPubKeyInfoDlg shown;
    shown.SetKey(modulus, "010001");
    shown.Show();
    // Lets the layout settle before the field is measured; the line breaks and the positions below
    // depend on its real size.
    PumpPending();

    auto* field = Named<wxTextCtrl>(&shown, "ID_TEXTCTRL1");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(Digits(field->GetValue()), modulus);
    EXPECT_TRUE(field->IsEnabled());
    EXPECT_FALSE(field->IsEditable());
    // Which window has the keyboard on the shared display is not this test's to decide: the
    // mnemonic test presses keys into the field on a display of its own.
    EXPECT_TRUE(field->CanAcceptFocus()) << "the modulus takes no focus";
    // The '\0' switches off wxSplit's escape character, which is a backslash by default, so the
    // text is cut at line breaks alone.
    const wxArrayString lines = wxSplit(field->GetValue(), '\n', '\0');
    EXPECT_GT(lines.size(), 1u) << "one long line";
    // An even length means that no byte's two digits are split between lines. The first line is
    // the longest, so a shorter remainder can only come after it.
    for (const wxString& line : lines) {
        EXPECT_EQ(line.length() % 2, 0u) << "a byte cut in two: " << line;
        EXPECT_LE(line.length(), lines[0].length()) << line;
    }
    // The first and the last digit both show, with nothing scrolled.
    const wxRect visible(field->GetClientSize());
    // Positions can lag behind the showing of the window, so the check is repeated while events
    // are pumped. The last position lies behind the final digit, hence the minus one.
    EXPECT_TRUE(PumpUntil([&] {
        return visible.Contains(field->PositionToCoords(0)) &&
               visible.Contains(field->PositionToCoords(field->GetLastPosition() - 1));
    })) << field->PositionToCoords(field->GetLastPosition() - 1).x << "," << field->PositionToCoords(field->GetLastPosition() - 1).y
        << " in " << visible.width << "x" << visible.height;
    // Every line fits the field's width.
    for (const wxString& line : lines)
        EXPECT_LT(field->GetTextExtent(line).GetWidth(), visible.width) << line;
    // The selection may contain the line breaks shown, so it too goes through Digits.
    field->SelectAll();
    EXPECT_EQ(Digits(field->GetStringSelection()), modulus);
    shown.Hide();
}

TEST_F(PublicKeyDialogTest, NoModulusShowsNothing)
{
    // Any dialog would fail the test.
    ShowPublicKeyDialog("", "010001");
}

TEST_F(PublicKeyDialogTest, OkEndsTheDialogWithFour)
{
    // Here the dialog really runs and its OK button is pressed, so the 4 comes from the button's
    // handler and not from the test's function.
    Dialogs().ExpectModalRun<ViewPubKeyInfoDlg>(kTitle, [](ViewPubKeyInfoDlg* shown) { Press(shown, "ID_BUTTON3"); });
    EXPECT_EQ(dialog.ShowModal(), 4);
}

TEST_F(PublicKeyDialogTest, CopyPutsTheModulusAloneOnTheClipboard)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    // Other text is put there first, so that contents left from an earlier test cannot pass for
    // the copy. The clipboard takes ownership of the data object, which is why it is not deleted
    // here.
    wxTheClipboard->SetData(new wxTextDataObject("something else"));
    wxTheClipboard->Close();

    Press(&dialog, "ID_BUTTON1");

    wxTextDataObject copied;
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    // Compared without Digits: the copy must be free of the line breaks the field shows, and must
    // not contain the exponent.
    EXPECT_EQ(copied.GetText(), kModulusHex);
    // Copy also selects the modulus in its field, where the user can see what was taken.
    EXPECT_EQ(Digits(Named<wxTextCtrl>(&dialog, "ID_TEXTCTRL1")->GetStringSelection()), kModulusHex);
}

TEST_F(PublicKeyDialogTest, SaveWritesEachFileTypeUnderTheChosenName)
{
    for (const SavedFile& file : KeySaves()) {
        SCOPED_TRACE(file.extension);
        Saving(file).SavesUnderTheChosenNameReplacingAnyFile();
    }
}

TEST_F(PublicKeyDialogTest, FailedSaveKeepsTheOldFile)
{
    for (const SavedFile& file : KeySaves()) {
        SCOPED_TRACE(file.extension);
        Saving(file).FailuresKeepTheOldFileAndLeaveNothing();
    }
}

TEST_F(PublicKeyDialogTest, FullOrReadOnlyDiskKeepsTheOldFile)
{
    SavingPub().FullOrReadOnlyDiskKeepsTheOldFile();
}

TEST_F(PublicKeyDialogTest, CancelWritesNothing)
{
    SavingPub().CancelWritesNothing();
}

TEST_F(PublicKeyDialogTest, RealKeyIsSavedInUpperCaseHexOrAsItsPemKey)
{
    // 1024 bits are 128 bytes, which gives the 256 digits checked for the modulus below.
    const tavro::test::RsaKey key = tavro::test::GenerateRsaKey(1024);
    const tavro::test::RsaKeyParts parts = tavro::test::PartsOf(*key);
    ViewPubKeyInfoDlg real;
    real.SetKey(HexString(parts.modulus.data(), parts.modulus.size()),
                HexString(parts.publicExponent.data(), parts.publicExponent.size()));

    ScratchFolder folder;
    // Two boxes are queued for the one press: the file dialog, answered with the path, and then
    // the report that the key was saved.
    Dialogs().ExpectFileDialog("Save public key to file", kKeyFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                               PathText(folder / "real.pub"));
    ExpectSavedBox("Public key correctly saved", folder / "real.pub");
    Press(&real, "ID_BUTTON2");

    // OpenSSL's own hex of the modulus, as a cross-check of the digits.
    BIGNUM* raw = nullptr;
    // OpenSSL allocates the number only if the pointer is null on entry, and the caller then owns
    // it. So raw starts as null and passes to a unique_ptr at once.
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &raw), 1);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> modulus(raw, BN_free);
    // BN_bn2hex returns memory that has to go back through OPENSSL_free. That is a macro and has
    // no address, so a lambda wraps it.
    const std::unique_ptr<char, void (*)(char*)> hex(BN_bn2hex(modulus.get()), [](char* text) { OPENSSL_free(text); });

    const std::string text = ReadBytes(folder / "real.pub");
    std::smatch match;
    // regex_match has to match the whole text, so anything before the first heading or after the
    // final CR LF fails. The character class admits no lower-case digits.
    ASSERT_TRUE(std::regex_match(text, match, std::regex("PUBLIC KEY MODULUS\n\n([0-9A-F]+)\n\nPUBLIC KEY EXPONENT\n\n"
                                                          "([0-9A-F]+)\r\n")))
        << text;
    EXPECT_EQ(match[1].str(), hex.get());
    EXPECT_EQ(match[1].length(), 256u);
    EXPECT_EQ(match[2].str(), "010001");

    // The final 1 picks the second file type, PEM; the save above left it out and got ".pub".
    Dialogs().ExpectFileDialog("Save public key to file", kKeyFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                               PathText(folder / "real.pem"), {}, 1);
    ExpectSavedBox("Public key correctly saved", folder / "real.pem");
    Press(&real, "ID_BUTTON2");
    // The PEM file is the very key, as OpenSSL compares keys.
    const std::string pem = ReadBytes(folder / "real.pem");
    // rfind with position 0 can only match at the very start, so this tests how the file begins.
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << pem;
    // The memory BIO reads from the string without copying it, so pem has to stay alive and
    // unchanged until the key has been read.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    const tavro::test::RsaKey read(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(read, nullptr);
    // EVP_PKEY_eq returns 0 for different keys and negative values for keys it cannot compare.
    // Only 1 means equal, so the result must not be used as a plain true or false.
    EXPECT_EQ(EVP_PKEY_eq(read.get(), key.get()), 1);
}

// CKA_EC_PARAMS as cards give them, each with the curve's line in a ".pub" file and in the dialog.
struct CurveNaming {
    Bytes params;
    const char* fileLine;
    const char* shown;
};

// The Edwards literal is written in two pieces because its text starts with letters that are also
// hex digits; joined to the escape before them, they would be read as part of it. Both ways of
// naming Ed25519 must give the same lines.
std::vector<CurveNaming> CurveNamings()
{
    // PKCS#11 3.0 lets an Edwards curve be named by text.
    const std::string edwards = "\x13\x0C" "edwards25519";
    return {
        {ParamsOfCurve(NID_X9_62_prime256v1), "P-256 1.2.840.10045.3.1.7", "P-256 (1.2.840.10045.3.1.7), 256 bits"},
        {ParamsOfCurve(NID_secp521r1), "P-521 1.3.132.0.35", "P-521 (1.3.132.0.35), 521 bits"},
        {ParamsOfCurve(NID_brainpoolP512r1), "brainpoolP512r1 1.3.36.3.3.2.8.1.1.13",
         "brainpoolP512r1 (1.3.36.3.3.2.8.1.1.13), 512 bits"},
        {ParamsOfCurve(NID_ED25519), "Ed25519 1.3.101.112", "Ed25519 (1.3.101.112), 255 bits"},
        {Bytes(edwards.begin(), edwards.end()), "Ed25519 1.3.101.112", "Ed25519 (1.3.101.112), 255 bits"},
        // A curve OpenSSL does not know: its OID alone.
        {{0x06, 0x03, 0x2A, 0x03, 0x04}, "1.2.3.4", "1.2.3.4"},
    };
}

TEST(CurvePublicKeyFileText, CurveAndPointUnderTheirHeadingsAndOneCrLfAtTheEnd)
{
    for (const CurveNaming& c : CurveNamings()) {
        SCOPED_TRACE(c.fileLine);
        const std::optional<EcCurve> curve = CurveOfParams(c.params);
        // Ends the test before the dereferences below, since parameters that name no curve give an
        // empty result.
        ASSERT_TRUE(curve);
        const std::string text = CurvePublicKeyFileText(*curve, "04C35A0B");
        EXPECT_EQ(text, "PUBLIC KEY CURVE\n\n" + std::string(c.fileLine) + "\n\nPUBLIC KEY POINT\n\n04C35A0B\r\n");
        EXPECT_EQ(text.find('\r'), text.size() - 2);
        // The dialog's line adds brackets and the size in bits where these are known; the file's
        // line has only the name and the OID.
        EXPECT_EQ(CurveText(*curve), c.shown);
    }
}

// The dialog of a P-256 key as the card holds it.
class CurveKeyDialogTest : public GuiTest {
protected:
    CurveKeyDialogTest() : key(tavro::test::GenerateEcKey("P-256")), parts(tavro::test::EcPartsOf(*key)) {}

    // The first member supplies the kind of key in the box's heading, which the layout test
    // expects to be "EC Public Key information".
    CurvePublicKey Shown() const { return {"EC", parts.params, parts.point}; }
    wxString PointHex() const { return HexString(parts.point.data(), parts.point.size()); }

    // The ".pub" text (first) and a PEM key that OpenSSL reads as the very key.
    std::vector<SavedFile> Saves() const
    {
        const std::string text = "PUBLIC KEY CURVE\n\nP-256 1.2.840.10045.3.1.7\n\nPUBLIC KEY POINT\n\n" +
                                 PointHex().ToStdString() + "\r\n";
        // The key is generated anew for each test, so the expected values are worked out from it.
        // The PEM file is compared by a description of the key read back, not byte by byte.
        return {{0, ".pub", text}, {1, ".pem", CurveKeyDescription(*key), PemCurveKeyDescription}};
    }

    SaveChecks Saving(ViewPubKeyInfoDlg& dialog, const SavedFile& file)
    {
        // The boxes are the same as for an RSA key apart from the list of file types.
        return SaveChecks({"Save public key to file", kCurveKeyFileTypes, "Public key correctly saved", "General Error",
                           "Error writing key"},
                          file, [&dialog] { Press(&dialog, "ID_BUTTON2"); });
    }

    // Has to stay declared before parts: members are initialised in the order of declaration, and
    // parts is read from this key.
    tavro::test::RsaKey key;
    tavro::test::EcKeyParts parts;
};

// The point takes the modulus's place and layout, the curve the exponent's.
TEST_F(CurveKeyDialogTest, ShowsItsPointAndCurveInTheLayoutOfTheModulus)
{
    Dialogs().ExpectDialog<ViewPubKeyInfoDlg>(kTitle, [&](ViewPubKeyInfoDlg* shown) {
        EXPECT_EQ(shown->GetSize().x, 516);
        EXPECT_EQ(Named<wxStaticBox>(shown, "ID_STATICBOX1")->GetLabel(), "EC Public Key information");
        EXPECT_EQ(Named<wxStaticText>(shown, "ID_STATICTEXT1")->GetLabelText(), "Point:");
        EXPECT_EQ(Named<wxStaticText>(shown, "ID_STATICTEXT2")->GetLabelText(), "Curve:");
        auto* point = Named<wxTextCtrl>(shown, "ID_TEXTCTRL1");
        auto* curve = Named<wxTextCtrl>(shown, "ID_TEXTCTRL2");
        // The function still has to return a result for the dialog to end, so a missing field
        // leads out here before the pointers are used.
        if (!point || !curve)
            return 4;
        EXPECT_EQ(Digits(point->GetValue()), PointHex());
        for (const wxString& line : wxSplit(point->GetValue(), '\n', '\0'))
            EXPECT_EQ(line.length() % 2, 0u) << "a byte cut in two: " << line;
        // Compared as shown, without Digits: the curve's line is text and must not be broken like
        // the hex digits.
        EXPECT_EQ(curve->GetValue(), "P-256 (1.2.840.10045.3.1.7), 256 bits");
        for (wxTextCtrl* field : {point, curve}) {
            EXPECT_TRUE(field->IsEnabled());
            EXPECT_FALSE(field->IsEditable());
        }
        EXPECT_EQ(point->GetSize().GetHeight(), 200);
        EXPECT_EQ(curve->GetSize().GetHeight(), 100);
        EXPECT_EQ(point->GetSize().GetWidth(), curve->GetSize().GetWidth());
        EXPECT_EQ(shown->GetDefaultItem(), Named<wxButton>(shown, "ID_BUTTON3"));
        return 4;
    });
    ShowPublicKeyDialog(Shown());
}

TEST_F(CurveKeyDialogTest, CopyPutsThePointAloneOnTheClipboard)
{
    ViewPubKeyInfoDlg dialog(Shown());
    Press(&dialog, "ID_BUTTON1");
    wxTextDataObject copied;
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    // As with the modulus, the copy has no line breaks, and the curve is left out.
    EXPECT_EQ(copied.GetText(), PointHex());
}

TEST_F(CurveKeyDialogTest, SaveWritesEachFileTypeUnderTheChosenName)
{
    ViewPubKeyInfoDlg dialog(Shown());
    // One dialog serves all the saves, so a failed save must not spoil the next one.
    for (const SavedFile& file : Saves()) {
        SCOPED_TRACE(file.extension);
        Saving(dialog, file).SavesUnderTheChosenNameReplacingAnyFile();
        Saving(dialog, file).FailuresKeepTheOldFileAndLeaveNothing();
    }
}

// A point the card gives that is not on its curve has no PEM key: the save fails and the user's
// file stays; its ".pub" text still says what the card holds.
TEST_F(CurveKeyDialogTest, PointOffItsCurveHasNoPemKey)
{
    Bytes offTheCurve = parts.point;
    // In an uncompressed point the last byte belongs to y. A given x has only two matching values
    // of y, so changing the lowest bit leaves, for practical purposes, a point that is not on the
    // curve.
    offTheCurve.back() ^= 1;
    ViewPubKeyInfoDlg dialog(CurvePublicKey{"EC", parts.params, offTheCurve});
    ScratchFolder folder;
    // The file to be replaced already exists, so the check after the failed save shows that it was
    // neither emptied nor removed.
    WriteBytes(folder / "key.pem", "the user's old file\n");
    Dialogs().ExpectFileDialog("Save public key to file", kCurveKeyFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                               PathText(folder / "key.pem"), {}, 1);
    Dialogs().ExpectMessage("Error writing key", "Tavro Manager - Error", wxICON_ERROR);
    Press(&dialog, "ID_BUTTON2");
    // Makes sure that the failed save has shown both of its boxes before those of the next save
    // are queued.
    Dialogs().VerifyAllShown();
    EXPECT_EQ(ReadBytes(folder / "key.pem"), "the user's old file\n");

    Dialogs().ExpectFileDialog("Save public key to file", kCurveKeyFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                               PathText(folder / "key.pub"));
    ExpectSavedBox("Public key correctly saved", folder / "key.pub");
    Press(&dialog, "ID_BUTTON2");
    const std::string text = ReadBytes(folder / "key.pub");
    // The digits are searched for together with the CR LF that ends the file, so they must be the
    // complete end of the point and not a part of it.
    EXPECT_NE(text.find(HexString(offTheCurve.data(), offTheCurve.size()).ToStdString() + "\r\n"), std::string::npos)
        << text;
}

TEST_F(CurveKeyDialogTest, NoPointOrNoCurveShowsNothing)
{
    // Any dialog would fail the test.
    ShowPublicKeyDialog(CurvePublicKey{"EC", parts.params, {}});
    // The opposite gap to the call before: the point is there, but without parameters there is no
    // curve to name.
    ShowPublicKeyDialog(CurvePublicKey{"EC", {}, parts.point});
    // Explicit curve parameters name no curve.
    ShowPublicKeyDialog(CurvePublicKey{"EC", {0x30, 0x03, 0x02, 0x01, 0x01}, parts.point});
}

} // namespace
