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

#include <wx/bmpbuttn.h>
#include <wx/gdicmn.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

// The box around the pixels of `image` drawn in the pictures' outline colour ("ink", #1B3A5C) and
// opaque: where a picture's outline begins and ends.
wxRect InkBox(const wxImage& image)
{
    const wxColour ink(0x1B, 0x3A, 0x5C);
    constexpr int kOpaque = 250, kNear = 8;
    wxRect box;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            if (image.HasAlpha() && image.GetAlpha(x, y) < kOpaque)
                continue;
            if (std::abs(image.GetRed(x, y) - ink.Red()) <= kNear && std::abs(image.GetGreen(x, y) - ink.Green()) <= kNear &&
                std::abs(image.GetBlue(x, y) - ink.Blue()) <= kNear)
                box.Union(wxRect(x, y, 1, 1));
        }
    return box;
}

std::string Describe(const wxRect& r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
           std::to_string(r.y);
}

// The Content page's picture buttons show their whole pictures: the outline's first and last rows
// and columns, as the picture file has them, are on the screen inside each button (on a screen
// scaled by two, those of the picture at twice the size).
TEST_F(ThemeContrastTest, PictureButtonsShowTheirWholePictures)
{
    Open();
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    notebook->SetSelection(size_t(notebook->FindPage(Control<wxWindow>("ID_PANEL5"))));
    const std::pair<const char*, const char*> buttons[] = {
        {"ID_BUTTON12", "certificate"}, {"ID_BUTTON10", "edit"},  {"ID_BUTTON11", "save"},
        {"ID_BUTTON1", "createkey"},    {"ID_BUTTON8", "importcertificate"}, {"ID_BUTTON6", "trash"},
        {"ID_BUTTON5", "showprivobj"}};
    // A button the state leaves off draws its picture faded: on, it draws it as it is.
    for (const auto& [name, picture] : buttons)
        Control<wxWindow>(name)->Enable();
    PumpPending();
    wxWindow* page = Control<wxWindow>("ID_PANEL5");
    const wxImage shown = ImageShown(page, wxRect(page->GetClientSize()));
    const double scale = page->GetDPIScaleFactor();
    ASSERT_EQ(wxSize(shown.GetWidth(), shown.GetHeight()), page->GetClientSize() * scale)
        << "the screen is read in the display's own pixels";
    for (const auto& [name, file] : buttons) {
        SCOPED_TRACE(name);
        // The picture as the button has it at the screen's scale.
        const fs::path picture = install->Path() / "res" / (std::string(file) + (scale == 2 ? "@2x.png" : ".png"));
        const wxRect drawn = InkBox(wxImage(picture.string()));
        ASSERT_FALSE(drawn.IsEmpty()) << picture;
        auto* button = Control<wxWindow>(name);
        const wxRect place(page->ScreenToClient(button->GetScreenPosition()) * scale, button->GetSize() * scale);
        const wxRect seen = InkBox(shown.GetSubImage(place));
        // On a dark button the outline's soft edge comes near the ink too: a pixel or two more.
        const std::string both = "picture " + Describe(drawn) + ", screen " + Describe(seen);
        EXPECT_GE(seen.width, drawn.width - 1) << both;
        EXPECT_GE(seen.height, drawn.height - 1) << both;
        EXPECT_LE(seen.width, drawn.width + 2 * scale) << both;
        EXPECT_LE(seen.height, drawn.height + 2 * scale) << both;
    }
}

// The logo is a light picture: on a light theme it stands on the window's own background, into
// which its paper fades; on a dark one a frame of the logo's own blue holds it, darker than the
// picture and set off from the window.
TEST_F(ThemeContrastTest, LogoFramedForTheTheme)
{
    const char* theme = std::getenv("GTK_THEME");
    const bool dark = theme && std::string(theme).ends_with(":dark");
    Open();
    auto* panel = Control<wxWindow>("ID_PANEL1");
    auto* logo = Control<wxWindow>("ID_STATICBITMAP1");
    const wxRect panelPlace(frame->ScreenToClient(panel->GetScreenPosition()), panel->GetSize());
    const wxRect logoPlace(frame->ScreenToClient(logo->GetScreenPosition()), logo->GetSize());
    ASSERT_GT(panelPlace.x, 0) << "the window's background shows left of the logo's panel";
    ASSERT_GT(logoPlace.x, panelPlace.x) << "the panel shows around the logo";
    const wxImage shown = ImageShown(frame, wxRect(0, 0, logoPlace.x + 1, frame->GetClientSize().y));
    const auto colourOf = [&](int left, int right) {
        return DominantColour(shown.GetSubImage(wxRect(left, logoPlace.y, right - left, logoPlace.height)));
    };
    const wxColour window = colourOf(0, panelPlace.x);
    const wxColour frameColour = colourOf(panelPlace.x, logoPlace.x);
    const wxColour paper = colourOf(logoPlace.x, logoPlace.x + 1);
    const std::string colours = "window " + Describe(window) + ", frame " + Describe(frameColour) + ", logo's edge " +
                                Describe(paper);
    if (dark) {
        EXPECT_NE(frameColour, window) << colours;
        EXPECT_GT(ContrastRatio(frameColour, paper), kReadableContrast) << colours;
        EXPECT_LT(RelativeLuminance(frameColour), 0.2) << colours;
    } else {
        EXPECT_EQ(frameColour, window) << colours;
    }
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
