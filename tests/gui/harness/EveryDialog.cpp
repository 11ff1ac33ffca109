/*
 * Builds a fixed table of the program's dialogs, so that a test can run the same checks over all
 * its entries. An entry holds a factory, not a dialog: calling `make` with an open frame gives a
 * new dialog owned by the caller. The buttons are given by window name, in the order Enter,
 * Escape, affirmative, followed by the acts of the affirmative and Escape buttons.
 */
#include "EveryDialog.h"

#include "GuiTest.h"

#include "token/CertificateRequest.h"
#include "token/KeyrionManagerMain.h"
#include "ui/CertInfoDialog.h"
#include "ui/CertRequestDlg.h"
#include "ui/DlgAbout.h"
#include "ui/ImportCertDlg.h"
#include "ui/KeypairGenerationDlg.h"
#include "ui/MainFrame.h"
#include "ui/ViewPubKeyInfoDlg.h"

#include <openssl/obj_mac.h>
#include <wx/choice.h>

namespace {

std::unique_ptr<wxDialog> KeyPairGeneration(MainFrame& frame, bool ecChosen)
{
    // The table is borrowed for the dialog's life.
    static const std::vector<MechanismEntry> generatesOnCard = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
        {CKM_EC_KEY_PAIR_GEN, 256, 521, CKF_HW | CKF_GENERATE_KEY_PAIR}};
    // The mechanisms are set before anything is chosen, since the choice below is made in the list
    // the dialog then offers.
    auto dialog = std::make_unique<KeypairGenerationDlg>(frame.Manager());
    dialog->SetMechanisms(frame.Manager(), generatesOnCard);
    // Item 1 is the second in the list, EC after RSA. ChooseItem also sends the choice event, so
    // the dialog reacts as it would to a user; setting the selection alone would not do that.
    if (ecChosen)
        ChooseItem(*dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("ID_CHOICE1", dialog.get())), 1);
    return dialog;
}

} // namespace

const std::vector<DialogOfTheProgram>& EveryDialog()
{
    // Built on the first call and kept, so the returned reference stays valid for the rest of the
    // process.
    static const std::vector<DialogOfTheProgram> dialogs = {
        {"certificate information", [](MainFrame&) { return std::make_unique<CertInfoDialog>(); }, "ID_BUTTON6",
         "ID_BUTTON6", "ID_BUTTON6", wxID_CLOSE, wxID_CLOSE},
        {"certificate request",
         [](MainFrame&) { return std::make_unique<CertRequestDlg>(RequestSubject()); }, "ID_BUTTON1", "ID_BUTTON2",
         "ID_BUTTON1", wxID_OK, wxID_CANCEL},
        {"about", [](MainFrame& frame) { return std::make_unique<DlgAbout>(frame.Manager()); }, "ID_BUTTON5",
         "ID_BUTTON5", "ID_BUTTON5", wxID_CLOSE, wxID_CLOSE},
        {"import", [](MainFrame& frame) { return std::make_unique<ImportCertDlg>(&frame, frame.Manager()); },
         "ID_BUTTON4", "ID_BUTTON3", "ID_BUTTON4", wxID_NONE, wxID_CANCEL},
        // As for a card that generates RSA and EC keys itself: its lists and Generate are offered,
        // RSA chosen first, then EC. Enter cancels: generating a key asks for a choice first.
        {"key pair generation", [](MainFrame& frame) { return KeyPairGeneration(frame, false); }, "ID_BUTTON1",
         "ID_BUTTON1", "ID_BUTTON2", wxID_NONE, wxID_CANCEL},
        {"key pair generation, EC chosen", [](MainFrame& frame) { return KeyPairGeneration(frame, true); },
         "ID_BUTTON1", "ID_BUTTON1", "ID_BUTTON2", wxID_NONE, wxID_CANCEL},
        {"public key", [](MainFrame&) { return std::make_unique<ViewPubKeyInfoDlg>(); }, "ID_BUTTON3", "ID_BUTTON3",
         "ID_BUTTON3", wxID_OK, wxID_OK},
        // The same dialog with the captions of a key on a curve.
        {"public key on a curve",
         [](MainFrame&) {
             // 65 bytes is the length of an uncompressed point on this curve: one leading 0x04 and
             // two coordinates of 32 bytes.
             const Bytes point(65, 0x04);
             return std::make_unique<ViewPubKeyInfoDlg>(
                 CurvePublicKey{"EC", ParamsOfCurve(NID_X9_62_prime256v1), point});
         },
         "ID_BUTTON3", "ID_BUTTON3", "ID_BUTTON3", wxID_OK, wxID_OK},
    };
    return dialogs;
}
