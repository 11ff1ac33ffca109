// Fault injection and the call journal.
#include "module_fixture.h"

#include <cstring>

namespace tlxtest::tests {
namespace {

class FaultsAndJournal : public OneTokenTest {
protected:
    // Creates a token object from a three-entry template. The order of class, token flag and label
    // matters to the template test, which looks up the journaled attributes by index. The label is
    // copied first because an attribute needs a pointer to writable text.
    CK_RV CreateData(CK_SESSION_HANDLE session, const std::string& label, CK_OBJECT_HANDLE& object) const {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::string text = label;
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                     {CKA_TOKEN, &yes, sizeof yes},
                                     {CKA_LABEL, text.data(), text.size()}};
        return f->C_CreateObject(session, attributes, 3, &object);
    }
};

TEST_F(FaultsAndJournal, AFaultAnswersWithoutCarryingOutTheCall) {
    module.AddFault("C_OpenSession", CKR_DEVICE_ERROR);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    EXPECT_EQ(CKR_DEVICE_ERROR, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    // The handle is untouched, so the call stopped before SoftHSM could open a session.
    EXPECT_EQ(CK_INVALID_HANDLE, session);
    module.ClearFaults();
    EXPECT_EQ(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
}

TEST_F(FaultsAndJournal, AnNthFaultHitsOnlyThatCall) {
    // The last argument picks the call by its number: the first and third pass and the second
    // fails.
    module.AddFault("C_GetTokenInfo", CKR_DEVICE_REMOVED, TM_ANY_CLASS, 2);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(slot, &info));
    EXPECT_EQ(CKR_DEVICE_REMOVED, f->C_GetTokenInfo(slot, &info));
    EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(slot, &info));
}

TEST_F(FaultsAndJournal, FaultsReachEveryExportedName) {
    module.AddFault("C_Initialize", CKR_GENERAL_ERROR);
    module.AddFault("KX_GetTokenInfo", CKR_DEVICE_ERROR);
    module.AddFault("C_GetFunctionList", CKR_HOST_MEMORY);
    // Finalising first leaves the module uninitialised for the calls below. They still get their
    // own fault codes, so a fault is answered before the module's state is looked at.
    f->C_Finalize(nullptr);
    EXPECT_EQ(CKR_GENERAL_ERROR, f->C_Initialize(nullptr));
    KxTokenInfo info{};
    EXPECT_EQ(CKR_DEVICE_ERROR, module.KxGetTokenInfo()(slot, &info));
    CK_FUNCTION_LIST_PTR list = nullptr;
    // The table in f was fetched earlier, so failing this call does not take away the functions
    // the test uses.
    EXPECT_EQ(CKR_HOST_MEMORY, f->C_GetFunctionList(&list));
}

// The object's class is found in two ways: creating and searching name it in the template, while
// reading and destroying give just a handle whose class has to be looked up.
TEST_F(FaultsAndJournal, ClassFiltersPickTheObjectsClass) {
    const CK_SESSION_HANDLE session = OpenSession(slot);
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    module.AddFault("C_CreateObject", CKR_DEVICE_MEMORY, CKO_CERTIFICATE);
    module.AddFault("C_GetAttributeValue", CKR_DEVICE_ERROR, CKO_DATA);
    module.AddFault("C_DestroyObject", CKR_ACTION_PROHIBITED, CKO_PRIVATE_KEY);
    module.AddFault("C_FindObjectsInit", CKR_DEVICE_ERROR, CKO_PUBLIC_KEY);

    CK_OBJECT_HANDLE data = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, CreateData(session, "Data", data));  // a data object is not a certificate
    CK_ULONG size = 0;
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    // The template asks for a label and names no class, so the filter can match just by the class
    // of the object behind the handle.
    EXPECT_EQ(CKR_DEVICE_ERROR, f->C_GetAttributeValue(session, data, &label, 1));
    EXPECT_EQ(CKR_OK, f->C_GetObjectSize(session, data, &size));
    // The fault on this function is for private keys, so a data object is destroyed as usual.
    EXPECT_EQ(CKR_OK, f->C_DestroyObject(session, data));

    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE certificateClass{CKA_CLASS, &certificate, sizeof certificate};
    CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
    // A class alone is not a full certificate template, but the fault answers before SoftHSM would
    // judge it.
    EXPECT_EQ(CKR_DEVICE_MEMORY, f->C_CreateObject(session, &certificateClass, 1, &created));

    CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE publicClass{CKA_CLASS, &publicKey, sizeof publicKey};
    EXPECT_EQ(CKR_DEVICE_ERROR, f->C_FindObjectsInit(session, &publicClass, 1));
    // The faulted init above started no search, so this one does not meet an active operation. The
    // search must be ended afterwards to leave the session free for another.
    EXPECT_EQ(CKR_OK, f->C_FindObjectsInit(session, &certificateClass, 1));
    EXPECT_EQ(CKR_OK, f->C_FindObjectsFinal(session));
}

TEST_F(FaultsAndJournal, RecordsLoginsWithTheirPins) {
    const CK_SESSION_HANDLE session = OpenSession(slot);
    // Clears after the session is opened, so the journal starts with the logins.
    module.ClearJournal();
    EXPECT_EQ(CKR_PIN_INCORRECT, Login(session, CKU_USER, "0000"));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_Login(session, CKU_USER, nullptr, 0));
    // Both logins failed and both are recorded, so the journal holds refused calls as well as
    // successful ones.
    const std::vector<TmCall> logins = module.Calls("C_Login");
    ASSERT_EQ(2u, logins.size());
    EXPECT_EQ(CKR_PIN_INCORRECT, logins[0].rv);
    EXPECT_EQ(session, logins[0].session);
    EXPECT_EQ(CKU_USER, logins[0].userType);
    EXPECT_EQ(0, logins[0].pinNull);
    EXPECT_EQ(4u, logins[0].pinLen);
    EXPECT_EQ(0, std::memcmp(logins[0].pin, "0000", 4));
    EXPECT_EQ(1, logins[1].pinNull);
    // C_Login is passed no slot, and the record says so with this value instead of a number that
    // could be a real slot.
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, logins[1].slot);
}

TEST_F(FaultsAndJournal, RecordsSlotsLabelsFlagsAndPinChanges) {
    module.ClearJournal();
    const CK_SESSION_HANDLE session = OpenSession(slot);
    EXPECT_EQ(CKR_OK, f->C_SetPIN(session, Utf8(kUserPin), 4, Utf8("97531"), 5));
    // PKCS#11 refuses to initialise a token while a session with it is open.
    EXPECT_EQ(CKR_OK, f->C_CloseSession(session));
    // C_InitToken gets no label length and reads exactly 32 bytes: 7 letters and 25 blanks.
    std::string label = "Renamed" + std::string(25, ' ');
    EXPECT_EQ(CKR_OK, f->C_InitToken(slot, Utf8(kSoPin), 8, Utf8(label)));
    const std::vector<TmCall> journal = module.Journal();
    // Four calls in order: open, set PIN, close and initialise. That is why C_InitToken is looked
    // up at index 3.
    ASSERT_EQ(4u, journal.size());
    EXPECT_STREQ("C_OpenSession", journal[0].function);
    EXPECT_EQ(slot, journal[0].slot);
    EXPECT_EQ(session, journal[0].session);
    EXPECT_EQ(static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION), journal[0].flags);
    EXPECT_STREQ("C_SetPIN", journal[1].function);
    EXPECT_EQ(4u, journal[1].pinLen);
    EXPECT_EQ(5u, journal[1].newPinLen);
    EXPECT_EQ(0, std::memcmp(journal[1].newPin, "97531", 5));
    EXPECT_STREQ("C_InitToken", journal[3].function);
    EXPECT_EQ(0, std::memcmp(journal[3].label, label.data(), 32));
    EXPECT_EQ(8u, journal[3].pinLen);
}

// A record holds the start of each value inline, while the whole value is fetched separately
// through JournalValue by call index and attribute index.
TEST_F(FaultsAndJournal, RecordsTemplatesAndTheirWholeValues) {
    const CK_SESSION_HANDLE session = OpenSession(slot);
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    module.ClearJournal();
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    // Long enough to tell the inline part from the whole value.
    const std::string longLabel(100, 'L');
    ASSERT_EQ(CKR_OK, CreateData(session, longLabel, object));
    CK_ATTRIBUTE query[] = {{CKA_LABEL, nullptr, 0}, {CKA_CLASS, nullptr, 0}};
    ASSERT_EQ(CKR_OK, f->C_GetAttributeValue(session, object, query, 2));

    const std::vector<TmCall> journal = module.Journal();
    ASSERT_EQ(2u, journal.size());
    const TmCall& create = journal[0];
    EXPECT_STREQ("C_CreateObject", create.function);
    // The handle is an output of C_CreateObject, so the record is completed after the call has
    // run.
    EXPECT_EQ(object, create.object);
    ASSERT_EQ(3u, create.attrCount);
    EXPECT_EQ(CKA_CLASS, create.attrs[0].type);
    EXPECT_EQ(sizeof(CK_OBJECT_CLASS), create.attrs[0].length);
    EXPECT_EQ(CKA_LABEL, create.attrs[2].type);
    EXPECT_EQ(100u, create.attrs[2].length);
    // Compares just the inline part. The recorded length of 100 still tells the full size.
    EXPECT_EQ(0, std::memcmp(create.attrs[2].value, longLabel.data(), TM_MAX_VALUE));
    // Call 0 is the creation and attribute 2 its label.
    const std::vector<std::uint8_t> whole = module.JournalValue(0, 2);
    EXPECT_EQ(longLabel, std::string(whole.begin(), whole.end()));

    const TmCall& get = journal[1];
    EXPECT_EQ(object, get.object);
    ASSERT_EQ(2u, get.attrCount);
    EXPECT_EQ(1, get.attrs[0].valueNull);
    EXPECT_EQ(0u, module.JournalValue(1, 0).size());  // output templates keep no values
    // Index 7 lies past the two recorded calls, and the answer is an empty value, not an error.
    EXPECT_EQ(0u, module.JournalValue(7, 0).size());
}

TEST_F(FaultsAndJournal, RecordsKeyPairTemplatesPublicFirst) {
    const CK_SESSION_HANDLE session = OpenSession(slot);
    ASSERT_EQ(CKR_OK, Login(session, CKU_USER, kUserPin));
    module.ClearJournal();
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_VERIFY, &yes, sizeof yes}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    ASSERT_EQ(CKR_OK, f->C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate, 1, &publicKey, &privateKey));
    const std::vector<TmCall> calls = module.Calls("C_GenerateKeyPair");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(CKM_RSA_PKCS_KEY_PAIR_GEN, calls[0].mechanism);
    EXPECT_EQ(3u, calls[0].attrCount);
    // The two templates share one array of 2 + 1 = 3 entries. This count marks the border, so
    // index 2 is the first private attribute, CKA_SIGN.
    EXPECT_EQ(2u, calls[0].publicAttrCount);
    EXPECT_EQ(CKA_SIGN, calls[0].attrs[2].type);
}

TEST_F(FaultsAndJournal, JournalSurvivesFinalizeAndResetClearsIt) {
    // Finalises and initialises again. Finding both calls afterwards shows that neither of them
    // empties the journal.
    Reinitialize();
    EXPECT_FALSE(module.Calls("C_Finalize").empty());
    EXPECT_FALSE(module.Calls("C_Initialize").empty());
    module.Reset();
    EXPECT_TRUE(module.Journal().empty());
}

}  // namespace
}  // namespace tlxtest::tests
