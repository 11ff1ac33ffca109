// "Save Object" for a certificate of the card: the DER bytes or their PEM text to a file of the
// user's choice.
#include "FileTypes.h"
#include "GuiTest.h"
#include "SaveChecks.h"

#include "ui/CertificateFiles.h"

namespace {

// The length is given because the bytes hold a zero: without it the string would end there, at 15
// bytes instead of 18. The closing CR LF would show a write that translates line ends.
const std::string kDer("\x30\x82\x02\x0B\x30\x82\x01\x73\xA0\x03\x02\x01\x02\x02\x14\x00\r\n", 18);

// The save call is the same for every file type and is not told which one `file` describes, so the
// type has to come from the choice made in the dialog.
SaveChecks Saving(const SavedFile& file)
{
    return SaveChecks({"Save certificate to file", kCertificateFileTypes, "Certificate correctly saved",
                       "Error creating file", "Error writing on file"},
                      file,
                      [] { SaveCertificateToFile(reinterpret_cast<const unsigned char*>(kDer.data()), kDer.size(), ""); });
}

// For checks run with one file type only: the first of the list, which must not be empty.
SaveChecks SavingDer()
{
    return Saving(CertificateSaves(kDer, PemCertificateBytes).front());
}

class CertificateFilesTest : public GuiTest {};

TEST_F(CertificateFilesTest, SavesEachFileTypeUnderTheChosenNameAndSaysWhere)
{
    for (const SavedFile& file : CertificateSaves(kDer, PemCertificateBytes)) {
        // Names the file type in a failure, since all types share the check below.
        SCOPED_TRACE(file.extension);
        Saving(file).SavesUnderTheChosenNameReplacingAnyFile();
    }
}

TEST_F(CertificateFilesTest, FailuresSayWhichAndKeepTheOldFile)
{
    for (const SavedFile& file : CertificateSaves(kDer, PemCertificateBytes)) {
        SCOPED_TRACE(file.extension);
        Saving(file).FailuresKeepTheOldFileAndLeaveNothing();
    }
}

TEST_F(CertificateFilesTest, FullOrReadOnlyDiskKeepsTheOldFile)
{
    SavingDer().FullOrReadOnlyDiskKeepsTheOldFile();
}

TEST_F(CertificateFilesTest, CancelWritesNothing)
{
    SavingDer().CancelWritesNothing();
}

} // namespace
