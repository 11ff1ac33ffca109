// "Save Object" for a certificate of the card: the DER bytes to a file of the user's choice.
#include "GuiTest.h"
#include "SaveChecks.h"

#include "ui/CertificateFiles.h"

namespace {

const std::string kDer("\x30\x82\x02\x0B\x30\x82\x01\x73\xA0\x03\x02\x01\x02\x02\x14\x00\r\n", 18);

SaveChecks Saving()
{
    return SaveChecks({"Save certificate to file", "*.cer", "", "Error creating file", "Error writing on file"}, kDer,
                      [] { SaveCertificateToFile(reinterpret_cast<const unsigned char*>(kDer.data()), kDer.size()); });
}

class CertificateFilesTest : public GuiTest {};

TEST_F(CertificateFilesTest, SavesTheDerSilentlyUnderTheChosenName)
{
    Saving().SavesUnderTheChosenNameReplacingAnyFile();
}

TEST_F(CertificateFilesTest, FailuresSayWhichAndKeepTheOldFile)
{
    Saving().FailuresKeepTheOldFileAndLeaveNothing();
}

TEST_F(CertificateFilesTest, FullOrReadOnlyDiskKeepsTheOldFile)
{
    Saving().FullOrReadOnlyDiskKeepsTheOldFile();
}

TEST_F(CertificateFilesTest, CancelWritesNothing)
{
    Saving().CancelWritesNothing();
}

} // namespace
