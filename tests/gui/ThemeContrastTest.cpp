// Text colours the program sets, against the background they are drawn on as the desktop theme
// shows it (read back from the display). The suite runs these under the light, the dark and the
// high-contrast theme, each on a display of its own (GTK_THEME set before the toolkit starts).
#include "SaveChecks.h"
#include "ScreenColours.h"
#include "TokenWindowTest.h"

#include "ui/CertInfoDialog.h"
#include "ui/KeypairGenerationDlg.h"
#include "ui/ReadableColour.h"
#include "ui/ViewPubKeyInfoDlg.h"

#include <wx/gdicmn.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <string>

namespace {

std::string Describe(const wxColour& colour)
{
    return colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
}

// The text colour of `label` against what is shown behind it.
void ExpectReadable(wxStaticText* label, const char* what)
{
    const wxColour background = DominantColourShown(label, wxRect(label->GetClientSize()));
    const wxColour text = label->GetForegroundColour();
    EXPECT_GE(ContrastRatio(text, background), kReadableContrast)
        << what << ": " << Describe(text) << " on " << Describe(background);
}

class ThemeContrastTest : public TokenWindowTest {};

TEST_F(ThemeContrastTest, ThemeAsAskedIsInEffect)
{
    // A dark theme that silently fell back to the light one would make every other check moot.
    const char* theme = std::getenv("GTK_THEME");
    Open();
    const double window = RelativeLuminance(DominantColourShown(frame, wxRect(frame->GetClientSize())));
    if (theme && std::string(theme).ends_with(":dark"))
        EXPECT_LT(window, 0.2);
    else
        EXPECT_GT(window, 0.5);
}

TEST_F(ThemeContrastTest, CertificateNoteReadableOnTheTheme)
{
    CertInfoDialog dialog;
    dialog.SetValidityNote("This certificate has expired.");
    dialog.Show();
    ExpectReadable(Named<wxStaticText>(&dialog, "ID_STATICTEXT1"), "validity note");
}

TEST_F(ThemeContrastTest, KeyGenerationExplanationReadableOnTheTheme)
{
    KeypairGenerationDlg dialog(nullptr);
    dialog.Show();
    ExpectReadable(Named<wxStaticText>(&dialog, "ID_STATICTEXT3"), "explanation");
}

// The digits of the public key dialog's fields: read-only, in the theme's own text colour.
TEST_F(ThemeContrastTest, PublicKeyDigitsReadableOnTheTheme)
{
    ViewPubKeyInfoDlg dialog;
    dialog.SetKey(wxString('C', 64) + wxString('3', 64) + wxString('5', 64) + wxString('A', 64), "010001");
    dialog.Show();
    for (const char* name : {"ID_TEXTCTRL1", "ID_TEXTCTRL2"}) {
        auto* field = Named<wxTextCtrl>(&dialog, name);
        const wxRect area(field->GetClientSize());
        const wxColour background = DominantColourShown(field, area);
        // The digits' colour: where the glyphs are solid, they stand out most from the background.
        const wxImage shown = ImageShown(field, area);
        wxColour digits = background;
        for (int y = 0; y < shown.GetHeight(); ++y)
            for (int x = 0; x < shown.GetWidth(); ++x)
                if (const wxColour pixel(shown.GetRed(x, y), shown.GetGreen(x, y), shown.GetBlue(x, y));
                    ContrastRatio(pixel, background) > ContrastRatio(digits, background))
                    digits = pixel;
        EXPECT_GE(ContrastRatio(digits, background), kReadableContrast)
            << name << ": " << Describe(digits) << " on " << Describe(background);
    }
}

// Every label shown in `window` and below it.
void ExpectLabelsReadable(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child);
            label && label->IsShownOnScreen() && !label->GetLabelText().empty())
            ExpectReadable(label, label->GetName().utf8_string().c_str());
        ExpectLabelsReadable(child);
    }
}

TEST_F(ThemeContrastTest, MainWindowLabelsReadableOnTheTheme)
{
    // The window sets its own background; the labels of the page shown are drawn over it.
    Open();
    InsertCard();
    ExpectLabelsReadable(frame);
}

TEST(ReadableColourTest, KeepsReadableColoursAndAdjustsTheOthers)
{
    struct Case {
        wxColour wanted;
        wxColour background;
        bool kept;
    };
    const Case cases[] = {
        {kCertificateWarningColour, *wxWHITE, true},
        {kCertificateWarningColour, wxColour(0x2D, 0x2D, 0x2D), false},
        {kCertificateWarningColour, *wxBLACK, false},
        {wxColour(0xEE, 0xEE, 0xEC), wxColour(0xF6, 0xF5, 0xF4), false},
        {*wxBLACK, *wxWHITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.wanted) + " on " + Describe(c.background));
        const wxColour shown = ReadableOn(c.wanted, c.background);
        EXPECT_GE(ContrastRatio(shown, c.background), kReadableContrast);
        EXPECT_EQ(shown == c.wanted, c.kept);
    }
    EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxBLACK), 21.0, 1e-9);
}

} // namespace
