// The card-specific data page: in the notebook while the token shown holds the customer profile's
// data object, filled from the object's value when selected, read once per connection.
#include "ContentTest.h"
#include "MnemonicKeys.h"

#include "platform/AccessibleNames.h"
#include "token/KeyrionManagerMain.h"
#include "ui/Mnemonics.h"

#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavro::test::Bytes;
using tavro::test::TokenContent;
// Caption 1, text 1, ..., caption 4, text 4, as the page shows them (UTF-8).
using Shown = std::vector<std::string>;
using Records = std::vector<std::pair<std::string, std::string>>;

// The page belongs to an object with exactly this label and application: kAbsentCases alters one
// or the other, once by the case of a single letter, and expects no page.
const std::string kDataLabel = "Dados Profissionais";
const std::string kApplication = "Liga Das Clinicas";
// The tests compare the title and the message with these words as they stand.
// SpecificDataTranslatedTest puts both in a catalog and still expects them untranslated.
const wxString kTitle = wxString::FromUTF8("Dados Específicos");
const wxString kReadError = wxString::FromUTF8("Não foi possível ler os Dados Específicos");

// One record: the caption's and the text's bytes (Windows-1252), NUL-padded to 50 and 180 bytes.
Bytes Record(const std::string& caption, const std::string& text)
{
    // A caption of 50 bytes or a text of 180 fills its field and leaves no NUL after it, which the
    // FieldsWithoutTerminator case needs. Longer input is cut to the field, so it never runs into
    // the next one.
    Bytes record(230, 0);
    std::copy_n(caption.begin(), std::min<size_t>(caption.size(), 50), record.begin());
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 180), record.begin() + 50);
    return record;
}

// The records one after the other, then 'Z' bytes up to `size` (or cut to it).
Bytes Value(const Records& records, size_t size = 920)
{
    Bytes value;
    for (const auto& [caption, text] : records) {
        const Bytes record = Record(caption, text);
        value.insert(value.end(), record.begin(), record.end());
    }
    // Four records of 230 bytes make 920, so the default size adds nothing; 960 adds 40 'Z' bytes,
    // which would be noticed if they reached the page. 919 takes away the last byte of the last
    // text field, which is padding for a short text.
    value.resize(size, 'Z');
    return value;
}

// The page's captions, top to bottom.
const char* const kCaptions[] = {"ID_STATICTEXT15", "ID_STATICTEXT17", "ID_STATICTEXT35", "ID_STATICTEXT36"};
const Records kProfile = {{"Nome", "Maria Silva"}, {"CRM", "12345"}, {"Especialidade", "Cardiologia"}, {"Cidade", "Lisboa"}};
// What the page makes of kProfile: a colon follows the caption and the text is unchanged. Record i
// is at 2 * i and 2 * i + 1, the order in which PageContents collects them.
const Shown kProfileShown = {"Nome:", "Maria Silva", "CRM:", "12345", "Especialidade:", "Cardiologia", "Cidade:", "Lisboa"};
const Shown kEmptyPage(8, "");

// Shared steps of the page's tests: connect with a value, announce the error box if one is due,
// select the page, then compare its contents. The value is put on the token before the window
// shows it, because the connection decides whether the page is in the notebook.
class SpecificDataTest : public ContentTest {
protected:
    // The window shows a token that holds the data object with `value`.
    void ConnectWithValue(const Bytes& value)
    {
        ConnectWith([&](const TokenContent& token) { token.AddApplicationData(kDataLabel, kApplication, value); });
    }

    wxNotebook* Notebook() { return Control<wxNotebook>("ID_NOTEBOOK1"); }
    wxWindow* Page() { return Control<wxWindow>("ID_PANEL6"); }
    // The page's window can be looked up even while it is out of the notebook, so its absence
    // shows as wxNOT_FOUND here.
    int PageIndex() { return Notebook()->FindPage(Page()); }
    wxTextCtrl* TextBox(int i)
    {
        static const char* const names[] = {"ID_RICHTEXTCTRL1", "ID_RICHTEXTCTRL2", "ID_RICHTEXTCTRL3", "ID_RICHTEXTCTRL4"};
        return Control<wxTextCtrl>(names[i]);
    }

    // The user selects the page's tab (the notebook sends its page-changed event), after another one.
    void SelectPage()
    {
        // Selecting the page that is already in front changes nothing and sends no page-changed
        // event. Going to the first page before makes a repeated call count as a new selection.
        Notebook()->SetSelection(0);
        PumpPending();
        const int index = PageIndex();
        // The assertion ends this helper, not the test that called it. It also keeps wxNOT_FOUND,
        // which is -1, from becoming a huge index in the cast below.
        ASSERT_NE(index, wxNOT_FOUND) << "the page is not in the notebook";
        Notebook()->SetSelection(size_t(index));
        PumpPending();
    }

    Shown PageContents()
    {
        Shown shown;
        for (int i = 0; i < 4; ++i) {
            // GetLabelText leaves out the mnemonic's ampersand, so the expected captions need not
            // know which letter was chosen.
            shown.push_back(Control<wxStaticText>(kCaptions[i])->GetLabelText().utf8_string());
            shown.push_back(TextBox(i)->GetValue().utf8_string());
        }
        return shown;
    }

    // To be called before SelectPage: the box comes up while the selection is being handled.
    void ExpectReadError() { Dialogs().ExpectMessage(kReadError, "Tavro Manager - Error", wxICON_ERROR); }

    // Counts the searches in the module's journal since it was last cleared. Tests that ask about
    // one selection therefore clear the journal just before it.
    size_t Searches() { return Calls("C_FindObjectsInit").size(); }
};

// ---------------------------------------------------------------------------------------------
// Values that fill the page.

struct ShownCase {
    const char* name;
    Bytes value;
    Shown shown;
    // The length the manager reports after the read: that of the value, up to 960. A value of 2000
    // bytes is kept as 960, one of 920 as 920.
    uint32_t storedLength;
};
// GoogleTest prints a parameter through this function; the name says more in a failure than the
// bytes of the value would.
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class SpecificDataShownTest : public SpecificDataTest, public ::testing::WithParamInterface<ShownCase> {};

// The expected side of a case that changes the first record. The caption is taken as shown, so the
// caller writes the colon.
Shown WithFirst(const std::string& caption, const std::string& text)
{
    Shown shown = kProfileShown;
    shown[0] = caption;
    shown[1] = text;
    return shown;
}

// The stored side of the same change: the caption goes into the value as given, without the colon
// that the page adds.
Records WithFirstRecord(const std::string& caption, const std::string& text)
{
    Records records = kProfile;
    records[0] = {caption, text};
    return records;
}

// In "a;b;;c;" the empty part between b and c stays as a blank line, while the one after the last
// semicolon disappears. The caption with NULs is built with its length, 4 letters + 3 blanks + 2
// NULs + 1 blank = 10, since a plain literal would end at the first NUL. In Windows-1252 the byte
// E7 is ç and 80 is €.
const ShownCase kShownCases[] = {
    {"Exactly920Bytes", Value(kProfile, 920), kProfileShown, 920},
    {"Full960Bytes", Value(kProfile, 960), kProfileShown, 960},
    {"LongValueCutTo960", Value(kProfile, 2000), kProfileShown, 960},
    {"CaptionWordThenBlanksAndNuls", Value(WithFirstRecord(std::string("Nome   \0\0 ", 10), "Maria Silva")),
     kProfileShown, 920},
    {"TextPartsBecomeLines", Value(WithFirstRecord("Nome", "a;b;;c;")), WithFirst("Nome:", "a\nb\n\nc"), 920},
    {"TrailingBlanksOfTextRemoved", Value(WithFirstRecord("Nome", "Maria Silva  \t ")), kProfileShown, 920},
    {"Windows1252Letters", Value(WithFirstRecord("Endere\xE7o", "Caf\xE9 S\xE3o Jo\xE3o;\x80 10")),
     WithFirst("Endereço:", "Café São João\n€ 10"), 920},
    {"FieldsWithoutTerminator", Value(WithFirstRecord(std::string(50, 'C'), std::string(180, 'T'))),
     WithFirst(std::string(50, 'C') + ":", std::string(180, 'T')), 920},
    // Not empty as read: trimmed and joined, they leave nothing to show, which is no read error.
    {"TextOfBlanksOnly", Value(WithFirstRecord("Nome", "   ")), WithFirst("Nome:", ""), 920},
    {"TextOfSeparatorsOnly", Value(WithFirstRecord("Nome", ";;;")), WithFirst("Nome:", ""), 920},
    {"CaptionOfBlanksOnly", Value(WithFirstRecord("  ", "Maria Silva")), WithFirst(":", "Maria Silva"), 920},
};

TEST_P(SpecificDataShownTest, SelectingThePageShowsTheRecords)
{
    ConnectWithValue(GetParam().value);
    SelectPage();
    EXPECT_EQ(PageContents(), GetParam().shown);
    EXPECT_EQ(Manager().SpecificDataLength(), GetParam().storedLength);
}

// GoogleTest accepts a name here if it is unique in the suite and made of letters, digits or
// underscores, which a new case's name has to respect.
INSTANTIATE_TEST_SUITE_P(SpecificData, SpecificDataShownTest, ::testing::ValuesIn(kShownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Values that cannot be shown: the page is emptied and the error box appears.

struct ErrorCase {
    const char* name;
    Bytes value;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SpecificDataErrorTest : public SpecificDataTest, public ::testing::WithParamInterface<ErrorCase> {};

// The index is not checked: it must be 0 to 3, the positions in kProfile.
Records WithRecord(size_t index, const std::string& caption, const std::string& text)
{
    Records records = kProfile;
    records[index] = {caption, text};
    return records;
}

// One bad record is enough to empty the page, even the last one after three good ones. The value
// of 919 bytes still has all its words, as just a padding byte is gone, so its length alone makes
// it an error. Byte 81 has no character in Windows-1252. In each case, NoValue included, the page
// is in the notebook, or SelectPage would fail.
const ErrorCase kErrorCases[] = {
    {"Only919Bytes", Value(kProfile, 919)},
    {"NoValue", Bytes{}},
    {"FirstCaptionEmpty", Value(WithRecord(0, "", "Maria Silva"))},
    {"FirstTextEmpty", Value(WithRecord(0, "Nome", ""))},
    {"LastTextEmpty", Value(WithRecord(3, "Cidade", ""))},
    {"CaptionNotWindows1252", Value(WithRecord(1, "C\x81M", "12345"))},
};

TEST_P(SpecificDataErrorTest, SelectingThePageEmptiesItAndSaysSo)
{
    ConnectWithValue(GetParam().value);
    ExpectReadError();
    SelectPage();
    EXPECT_EQ(PageContents(), kEmptyPage);
}

INSTANTIATE_TEST_SUITE_P(SpecificData, SpecificDataErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecificDataTest, EmptyThirdCaptionEmptiesTheRecordsFilledBeforeIt)
{
    // An empty page at the end could also mean that nothing was ever written. The test therefore
    // records the changes of the text boxes, to see the first two records go in and come out
    // again.
    ConnectWithValue(Value(WithRecord(2, "", "Cardiologia")));
    std::vector<std::pair<int, std::string>> changes;
    for (int i = 0; i < 4; ++i) {
        TextBox(i)->Bind(wxEVT_TEXT, [&changes, i](wxCommandEvent& event) {
            changes.emplace_back(i, event.GetString().utf8_string());
            // Skip lets the event go on to other handlers, so that listening does not change what
            // the window does.
            event.Skip();
        });
    }
    ExpectReadError();
    SelectPage();

    EXPECT_EQ(PageContents(), kEmptyPage);
    std::vector<std::pair<int, std::string>> filled;
    // Emptying a box is also a change, with an empty string; those are left out here. What remains
    // must be the texts of records 0 and 1, in that order, and nothing from records 2 and 3.
    std::copy_if(changes.begin(), changes.end(), std::back_inserter(filled), [](const auto& change) { return !change.second.empty(); });
    EXPECT_EQ(filled, (std::vector<std::pair<int, std::string>>{{0, "Maria Silva"}, {1, "12345"}}));
    ASSERT_FALSE(changes.empty());
    for (int i : {0, 1}) {
        // Searching from the back finds the box's most recent change, which has to be the one that
        // emptied it.
        const auto last = std::find_if(changes.rbegin(), changes.rend(), [i](const auto& change) { return change.first == i; });
        ASSERT_NE(last, changes.rend());
        EXPECT_EQ(last->second, "") << "text box " << i << " was not emptied after being filled";
    }
}

// ---------------------------------------------------------------------------------------------
// Reading once per connection.

TEST_F(SpecificDataTest, CaptionsNameTheirFieldsAndEachTakesItsOwnMnemonic)
{
    ConnectWithValue(Value(kProfile));
    SelectPage();
    // A set drops duplicates, so four entries at the end mean four different mnemonics. A caption
    // without one would add the empty string, which could still make up the four; the last check
    // rules that out.
    std::set<wxString> mnemonics;
    for (int i = 0; i < 4; ++i) {
        auto* caption = Control<wxStaticText>(kCaptions[i]);
        EXPECT_TRUE(caption->GetLabelText().StartsWith(wxString::FromUTF8(kProfile[size_t(i)].first)));
        EXPECT_EQ(AccessibleName(*TextBox(i)), caption->GetLabelText());
        // GetLabel, not GetLabelText, because the mnemonic is marked in the raw label and would be
        // stripped from the other.
        mnemonics.insert(MnemonicOf(caption->GetLabel()));
    }
    EXPECT_EQ(mnemonics.size(), 4u);
    EXPECT_FALSE(mnemonics.count(wxString()));
}

// The card's captions: Alt and each one's mnemonic, pressed for real, go to its own text box.
TEST_F(SpecificDataTest, CaptionMnemonicKeysLeadToTheirOwnTextBoxes)
{
    ConnectWithValue(Value(kProfile));
    SelectPage();
    std::vector<CaptionOf> captions;
    for (int i = 0; i < 4; ++i)
        captions.push_back({Control<wxStaticText>(kCaptions[i]), TextBox(i)});
    ExpectMnemonicsLeadToTheirFields(*frame, *Notebook(), captions);
}

TEST_F(SpecificDataTest, SecondSelectionDoesNotReachTheCard)
{
    ConnectWithValue(Value(kProfile));
    SelectPage();
    ASSERT_EQ(PageContents(), kProfileShown);
    // Shows that a selection which reads the card does leave searches in the journal; without
    // this, the empty journal below would prove little.
    EXPECT_GT(Searches(), 0u);

    Module().ClearJournal();
    SelectPage();
    EXPECT_EQ(PageContents(), kProfileShown);
    // Stricter than counting searches: the second selection may not call the module for anything
    // at all.
    EXPECT_EQ(CallSequence(), std::vector<std::string>{});
}

TEST_F(SpecificDataTest, ErrorRepeatsOnEverySelectionUntilTheCardIsReinserted)
{
    // The value arrives but is one byte short. Such a read counts as done: the box returns on each
    // selection, while the card is searched on the first one alone.
    ConnectWithValue(Value(kProfile, 919));
    for (int selection = 1; selection <= 3; ++selection) {
        ExpectReadError();
        SelectPage();
        ASSERT_TRUE(Dialogs().AllShown()) << "selection " << selection;
        EXPECT_EQ(PageContents(), kEmptyPage) << "selection " << selection;
        EXPECT_EQ(Searches() > 0, selection == 1) << "selection " << selection;
        // Cleared at the end of the pass, so the next one counts just its own searches: some for
        // selection 1, none for 2 and 3.
        Module().ClearJournal();
    }

    // The removal is handled before the card comes back, which ends the connection and the
    // remembered result with it.
    PostCardRemoval();
    PumpPending();
    InsertCard();
    ExpectReadError();
    SelectPage();
    EXPECT_GT(Searches(), 0u) << "the card inserted again was not read";
}

TEST_F(SpecificDataTest, ValueThatCannotBeReadIsAskedForOnEverySelection)
{
    ConnectWithValue(Value(kProfile));
    // Added after connecting, so the page is already in the notebook, and limited to data objects,
    // so reading attributes of other objects still works.
    Module().AddFault("C_GetAttributeValue", CKR_DEVICE_ERROR, CKO_DATA);
    for (int selection = 1; selection <= 2; ++selection) {
        ExpectReadError();
        SelectPage();
        EXPECT_EQ(PageContents(), kEmptyPage) << "selection " << selection;
        EXPECT_GT(Searches(), 0u) << "selection " << selection;
        // Unlike a value that is too short, one that could not be fetched is not marked as read.
        // That is why the next selection asks again, and why the data appears below as soon as the
        // fault is gone, without reinserting the card.
        EXPECT_FALSE(Manager().specificDataRead);
        Module().ClearJournal();
    }

    Module().ClearFaults();
    SelectPage();
    EXPECT_EQ(PageContents(), kProfileShown);
}

// ---------------------------------------------------------------------------------------------
// Modules that answer more, or other, than they announced.

struct HostileCase {
    const char* name;
    unsigned flags;
    // True: the page shows kProfile and no box is expected. False: the page is empty and the read
    // error appears.
    bool shown;
    // Checked even where the page stays empty: 960 for the long value, which was stored before its
    // records were refused, and 0 for the one that grew, of which nothing is kept.
    uint32_t storedLength;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class SpecificDataHostileTest : public SpecificDataTest, public ::testing::WithParamInterface<HostileCase> {};

const HostileCase kHostileCases[] = {
    // 1200 bytes 0, 1, 2...: cut to the data area; its first caption is empty.
    {"LongValue", TM_HOSTILE_LONG_DATA, false, 960},
    {"LyingLength", TM_HOSTILE_LYING_LENGTHS, true, 920},
    {"ValueGrownAfterTheSizeQuery", TM_HOSTILE_GROWING_VALUES, false, 0},
};

TEST_P(SpecificDataHostileTest, NothingIsWrittenBeyondTheDataArea)
{
    ConnectWithValue(Value(kProfile));
    // Switched on after the connection, so that the card is connected normally and the odd answers
    // meet the reading of the page.
    Module().SetHostile(GetParam().flags);
    if (!GetParam().shown)
        ExpectReadError();
    SelectPage();
    EXPECT_EQ(PageContents(), GetParam().shown ? kProfileShown : kEmptyPage);
    EXPECT_EQ(Manager().SpecificDataLength(), GetParam().storedLength);
}

INSTANTIATE_TEST_SUITE_P(SpecificData, SpecificDataHostileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Where the page is.

struct AbsentCase {
    const char* name;
    std::function<void(const TokenContent&)> fill;
};
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class SpecificDataAbsentTest : public SpecificDataTest, public ::testing::WithParamInterface<AbsentCase> {};

// The value is a good profile wherever there is an object, so it cannot be the reason for the
// page's absence. "Liga Das Clinicas 2" begins with the right application, so a match on the
// beginning would be caught.
const AbsentCase kAbsentCases[] = {
    {"NoDataObject", [](const TokenContent&) {}},
    {"LabelWithoutApplication", [](const TokenContent& token) { token.AddData(kDataLabel, Value(kProfile)); }},
    {"OtherApplication",
     [](const TokenContent& token) { token.AddApplicationData(kDataLabel, "Liga Das Clinicas 2", Value(kProfile)); }},
    {"OtherLabel",
     [](const TokenContent& token) { token.AddApplicationData("Dados profissionais", kApplication, Value(kProfile)); }},
};

TEST_P(SpecificDataAbsentTest, PageIsNotInTheNotebook)
{
    ConnectWith(GetParam().fill);
    EXPECT_EQ(PageIndex(), wxNOT_FOUND);
    EXPECT_EQ(Notebook()->GetPageCount(), 4u);
    EXPECT_FALSE(Page()->IsShown());
}

INSTANTIATE_TEST_SUITE_P(SpecificData, SpecificDataAbsentTest, ::testing::ValuesIn(kAbsentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecificDataTest, PageIsInTheNotebookWhileTheTokenWithTheObjectIsShown)
{
    Open();
    EXPECT_EQ(PageIndex(), wxNOT_FOUND) << "no token yet";
    // Added before the card goes in, since the objects found on connecting decide about the page.
    Content().AddApplicationData(kDataLabel, kApplication, Value(kProfile));
    InsertCard();
    EXPECT_EQ(Notebook()->GetPageCount(), 5u);
    EXPECT_EQ(PageIndex(), 4) << "not the last page";
    SelectPage();
    EXPECT_EQ(PageContents(), kProfileShown);

    // From here the journal holds just what the removal causes, for the check that no search is
    // made without a token.
    Module().ClearJournal();
    PostCardRemoval();
    PumpPending();
    EXPECT_EQ(PageIndex(), wxNOT_FOUND);
    EXPECT_EQ(Notebook()->GetPageCount(), 4u);
    EXPECT_FALSE(Page()->IsShown());
    EXPECT_EQ(PageContents(), kEmptyPage) << "the card that went is still shown";
    EXPECT_EQ(Searches(), 0u) << "searched without a token";

    InsertCard();
    // Shows the same token once more without a removal in between; the page is already in and must
    // not be added again.
    frame->RefreshTokenInfo();
    EXPECT_EQ(Notebook()->GetPageCount(), 5u) << "the page is in twice";
    EXPECT_EQ(PageIndex(), 4);
    SelectPage();
    EXPECT_EQ(PageContents(), kProfileShown);
}

TEST_F(SpecificDataTest, PageComesAfterTheAdministratorsResetPage)
{
    Open(TLXTEST_MODULE, true);
    Content().AddApplicationData(kDataLabel, kApplication, Value(kProfile));
    InsertCard();
    // The four usual pages, the administrator's reset page at index 4 and the data page at index
    // 5.
    ASSERT_EQ(Notebook()->GetPageCount(), 6u);
    EXPECT_EQ(Notebook()->GetPageText(4), "Reset Token");
    EXPECT_EQ(PageIndex(), 5);
}

// ---------------------------------------------------------------------------------------------
// The page's title and message are the same in every language.

// A message catalog in the .mo layout, with the header that declares UTF-8.
std::string MessageCatalog(std::vector<std::pair<std::string, std::string>> entries)
{
    // The entry with the empty original is the catalog's own header; its charset tells the reader
    // how the translations are encoded.
    entries.insert(entries.begin(), {"", "Content-Type: text/plain; charset=UTF-8\n"});
    const uint32_t count = uint32_t(entries.size());
    // The header is seven 32-bit words, 28 bytes, and a table row is a length and an offset, 8
    // bytes. With four entries and the header entry, count is 5: the originals' table is at 28,
    // the translations' at 68 and the strings begin at 108.
    const uint32_t originals = 28, translations = originals + 8 * count;
    uint32_t offset = translations + 8 * count;
    std::vector<uint32_t> header = {0x950412de, 0, count, originals, translations, 0, offset};
    std::vector<uint32_t> originalTable, translationTable;
    std::string strings;
    for (const auto& [original, translation] : entries) {
        // The row has to be made before its string is appended, while the size of `strings` is
        // still the place where the string will start. The length leaves out the NUL that follows.
        originalTable.insert(originalTable.end(), {uint32_t(original.size()), offset + uint32_t(strings.size())});
        strings += original + '\0';
    }
    for (const auto& [original, translation] : entries) {
        translationTable.insert(translationTable.end(), {uint32_t(translation.size()), offset + uint32_t(strings.size())});
        strings += translation + '\0';
    }
    std::string catalog;
    // The tables go out in the order their offsets assume. The words are in the machine's own byte
    // order, which a reader recognises from the first one.
    for (const auto* table : {&header, &originalTable, &translationTable})
        catalog.append(reinterpret_cast<const char*>(table->data()), table->size() * sizeof(uint32_t));
    return catalog + strings;
}

class MemoryCatalogLoader : public wxTranslationsLoader {
public:
    explicit MemoryCatalogLoader(std::string catalog) : catalog(std::move(catalog)) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        // The buffer borrows the bytes without copying them, which is why the loader keeps the
        // catalog as a member.
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(catalog.data(), catalog.size()), domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString languages;
        // The same language that SetUp selects.
        languages.Add("pt");
        return languages;
    }

private:
    std::string catalog;
};

class SpecificDataTranslatedTest : public SpecificDataTest {
protected:
    void SetUp() override
    {
        // Installed before the test opens the window, so that its titles are looked up in this
        // catalog. wxTranslations takes over the loader, and Set takes over the translations, so
        // neither is deleted here.
        auto* translations = new wxTranslations;
        translations->SetLoader(new MemoryCatalogLoader(MessageCatalog({
            {"Information", "Informação"},
            {"Tavro Manager - Error", "Tavro Manager - Erro"},
            {kTitle.utf8_string(), "Specific Data"},
            {kReadError.utf8_string(), "The specific data could not be read"},
        })));
        translations->SetLanguage("pt");
        wxTranslations::Set(translations);
        ASSERT_TRUE(translations->AddCatalog("tavro-test"));
    }
    void TearDown() override
    {
        SpecificDataTest::TearDown();
        // Deletes the translations, so later tests see untranslated text again. The base class
        // goes first, while the catalog is still in place.
        wxTranslations::Set(nullptr);
    }
};

TEST_F(SpecificDataTranslatedTest, TitleAndMessageStayWhileTheCaptionIsTranslated)
{
    ConnectWithValue(Value(kProfile, 919));
    // The first page's translated title proves that lookups work. Otherwise an untranslated data
    // page title could just mean that no catalog was loaded.
    ASSERT_EQ(Notebook()->GetPageText(0), wxString::FromUTF8("Informação")) << "the catalog is not in force";
    ASSERT_NE(PageIndex(), wxNOT_FOUND);
    EXPECT_EQ(Notebook()->GetPageText(size_t(PageIndex())), kTitle);

    // ExpectReadError does not fit here: the message stays the same, but the box's caption comes
    // from the catalog.
    Dialogs().ExpectMessage(kReadError, "Tavro Manager - Erro", wxICON_ERROR);
    SelectPage();
    EXPECT_EQ(PageContents(), kEmptyPage);
}

} // namespace
