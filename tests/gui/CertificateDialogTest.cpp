// The certificate dialog: the certificate as a tree of its parts in the interface language, Save
// to a ".cer" or PEM file, Close.
#include "FileTypes.h"
#include "GuiTest.h"
#include "LocalTimeZone.h"
#include "SaveChecks.h"
#include "TestPaths.h"
#include "TreeRows.h"

#include "app/Language.h"
#include "certificate_files.h"
#include "ui/CertInfoDialog.h"
#include "ui/ObjectTree.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/statbox.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tavro::test;

// The English title doubles as the catalog key: ShownOutline passes it through wxGetTranslation,
// so the same constant finds the dialog under either interface language.
const wxString kTitle = "Certificate information dialog";
// The explicit length keeps the zero bytes inside the data, where a constructor from a plain C
// string would stop at the first one; the sixteenth byte is the literal's own terminator. The zero
// bytes and the CR LF pair also make a save that treats the data as text show up as changed bytes.
const std::string kDer("\x30\x82\x01\x0A\x02\x82\x01\x01\x00\xC3\x5A\r\n\x00\xFF", 16);

// The search starts from whatever window is passed, so it serves for the dialog itself and for the
// panel inside it.
ObjectTree* TreeOf(wxWindow* dialog)
{
    return Named<ObjectTree>(dialog, "ID_TREECTRL1");
}

// The tree's only top item.
wxDataViewItem RootOf(ObjectTree* tree)
{
    // An invalid item stands for the invisible parent of the top level in wxDataViewCtrl, so its
    // children are the top items.
    const std::vector<wxDataViewItem> top = tree->Children(wxDataViewItem());
    // With no top item, or with several, the result is an invalid item instead of an arbitrary
    // pick.
    return top.size() == 1 ? top[0] : wxDataViewItem();
}

// The tree as its view shows it, one row a line: two blanks of indentation per level, "*" before
// bold labels.
std::vector<std::string> Outline(ObjectTree* tree)
{
    std::vector<std::string> lines;
    // The root has depth 0 and so no indentation. A bold first-level heading reads "  *Validity"
    // and a value below it starts after four blanks. The blanks come before the star, in the same
    // order as ExpectedOutline builds its lines.
    for (const auto& [item, depth] : RowsShown(*tree))
        lines.push_back(std::string(2 * size_t(depth), ' ') + (tree->ItemBold(item) ? "*" : "") +
                        tree->GetItemText(item).utf8_string());
    return lines;
}

// Each line keeps its own newline, the last one too, so a search for "text\n" matches up to the
// end of a row and does not stop at a longer label that merely begins the same way.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Every item with children is expanded.
bool AllExpanded(ObjectTree* tree, const wxDataViewItem& item)
{
    // Walks the tree depth first and stops at the first collapsed item. An item without children
    // passes whatever its state, since there is nothing to open.
    const std::vector<wxDataViewItem> children = tree->Children(item);
    if (!children.empty() && !tree->IsExpanded(item))
        return false;
    for (const wxDataViewItem& child : children)
        if (!AllExpanded(tree, child))
            return false;
    return true;
}

// While it lives, the interface speaks French with the built catalog, under the French locale, as
// the window sets them up for the code FRA.
class FrenchInterface {
public:
    // The locale becomes the current one as soon as it is constructed, so dates and wxWidgets' own
    // texts change together with the program's.
    FrenchInterface() : locale(wxLANGUAGE_FRENCH, wxLOCALE_LOAD_DEFAULT)
    {
        // The prefix has to be registered before AddCatalog, which looks for the catalog file
        // under the prefixes known at that moment.
        wxLocale::AddCatalogLookupPathPrefix(std::string(TAVRO_STAGE_DIR) + "/locales");
        locale.AddCatalog(kCatalogName);
    }
    // A copy would have a second owner put the former locale back, so an instance stays where it
    // was made.
    FrenchInterface(const FrenchInterface&) = delete;
    FrenchInterface& operator=(const FrenchInterface&) = delete;

private:
    // Its destructor makes the previous locale current again, which is how a test returns to
    // English when the object goes out of scope.
    wxLocale locale;
};

// Hex bytes as the tree shows them: upper-case pairs joined by colons, one row for up to 20 bytes,
// else rows of 16.
std::vector<std::string> HexRows(const Bytes& bytes)
{
    // The limit of 20 keeps a SHA-1 fingerprint on one row, while the 32 bytes of a SHA-256 one
    // make two rows of 16. With 21 bytes the rows would hold 16 and 5.
    const size_t perRow = bytes.size() <= 20 ? 20 : 16;
    std::vector<std::string> rows;
    // Empty input skips the loop and gives no row at all, not an empty one.
    for (size_t start = 0; start < bytes.size(); start += perRow) {
        std::string row;
        for (size_t i = start; i < bytes.size() && i < start + perRow; ++i) {
            // Room for the colon, two digits and the terminating zero, the longest text the format
            // below can give.
            char pair[4];
            // The first byte of each row goes without a colon, so a row neither starts nor ends
            // with one even where the value runs on to the next row.
            std::snprintf(pair, sizeof pair, i == start ? "%02X" : ":%02X", bytes[i]);
            row += pair;
        }
        rows.push_back(row);
    }
    return rows;
}

// A row of the tree: its depth (1 for the first level, which is bold) and its text in English and
// in French (nullptr: as in English). A text "{name}" stands for the hex rows of the value `name`.
struct Row {
    // ExpectedOutline turns this into two blanks per level. Depth 0 is left to the root, which it
    // adds by itself, so tables start at 1.
    int depth;
    const char* english;
    const char* french = nullptr;
};

// Builds the lines that Outline should return for the same certificate, so both must agree on
// indentation, on the star and on its place. The values come from OpenSSL or the keys, because
// fingerprints, signatures and generated keys cannot be written into a fixed table.
std::vector<std::string> ExpectedOutline(const std::vector<Row>& rows, bool french,
                                         const std::map<std::string, Bytes>& values)
{
    std::vector<std::string> lines = {french ? "Certificat" : "Certificate"};
    for (const Row& row : rows) {
        const std::string indent(2 * size_t(row.depth), ' ');
        // A row without French text falls back to the English one, as for OIDs, hex bytes and
        // words spelled alike in both languages.
        const std::string text = french && row.french ? row.french : row.english;
        // The size test asks for at least one character between the braces. "{skid}" has six
        // characters, and substr(1, 4) takes "skid" out of it.
        if (text.size() > 2 && text.front() == '{' && text.back() == '}') {
            const auto value = values.find(text.substr(1, text.size() - 2));
            // A misspelled name is reported here, and the check below then keeps the end iterator
            // from being dereferenced, so the rest of the outline is still built.
            EXPECT_NE(value, values.end()) << text;
            // One table row can become several lines: "{sha256}" at depth 2 gives two lines of
            // hex, both indented by four blanks.
            if (value != values.end())
                for (const std::string& hex : HexRows(value->second))
                    lines.push_back(indent + hex);
            continue;
        }
        lines.push_back(indent + (row.depth == 1 ? "*" : "") + text);
    }
    return lines;
}

// Hashes the whole encoded certificate, signature included, so the result changes whenever the
// certificate is signed again or altered.
Bytes Digest(const X509& certificate, const EVP_MD* digest)
{
    unsigned char hash[EVP_MAX_MD_SIZE];
    // Starts at 0 so that a failed digest call yields an empty value and not bytes from the
    // uninitialised buffer.
    unsigned int length = 0;
    EXPECT_EQ(X509_digest(&certificate, digest, hash, &length), 1);
    return Bytes(hash, hash + length);
}

// Copies the content bytes, without tag and length. A null string, which OpenSSL returns for an
// absent subject key identifier, gives an empty value and so no rows.
Bytes BytesOf(const ASN1_STRING* string)
{
    return string ? Bytes(ASN1_STRING_get0_data(string), ASN1_STRING_get0_data(string) + ASN1_STRING_length(string))
                  : Bytes();
}

// The values a certificate's tree shows as hex, as OpenSSL gives them: its fingerprints, its
// subject key identifier and its signature.
std::map<std::string, Bytes> HexValuesOf(const X509& certificate)
{
    const ASN1_BIT_STRING* signature = nullptr;
    // The pointer set here belongs to the certificate and must not be freed; BytesOf copies the
    // bytes while the certificate is alive. The algorithm is not wanted, hence the null argument.
    X509_get0_signature(&signature, nullptr, &certificate);
    // The cast is needed because OpenSSL's getter takes a non-const certificate: it may fill the
    // cache of parsed extensions. Call this after the last change to the certificate, since
    // signing again replaces the signature and with it both fingerprints.
    return {{"sha256", Digest(certificate, EVP_sha256())},
            {"sha1", Digest(certificate, EVP_sha1())},
            {"skid", BytesOf(X509_get0_subject_key_id(const_cast<X509*>(&certificate)))},
            {"signature", BytesOf(signature)}};
}

// The serial number lies inside the signed part, so the certificate is signed again after the
// change. The signer must be the key of the issuer: the authority signs itself with its own key,
// and the holder's certificate takes the authority's. The assertions leave this helper alone, not
// the calling test.
void SetSerial(X509& certificate, long serial, EVP_PKEY& signer)
{
    ASSERT_EQ(ASN1_INTEGER_set(X509_get_serialNumber(&certificate), serial), 1);
    // X509_sign returns the length of the signature and 0 on failure, hence the comparison with 0
    // and not with 1.
    ASSERT_GT(X509_sign(&certificate, &signer, EVP_sha256()), 0);
}

// OpenSSL configuration sections which the extension values in AuthorityCertificate refer to by
// name: "dirName:directory" and "@policy" lead here, as do the two CRL entries. Sections lead on
// to others, as authority_crl does to crl_issuer and policy to notice, so renaming one means
// changing each reference to it.
const char kAuthoritySections[] = R"(
[directory]
CN = Tavro Directory
[authority_crl]
fullname = URI:http://crl2.tavro.example/ca.crl
reasons = keyCompromise, CACompromise, affiliationChanged, superseded, cessationOfOperation, certificateHold, privilegeWithdrawn, AACompromise
CRLissuer = dirName:crl_issuer
[crl_issuer]
CN = Tavro CRL Issuer
[relative_crl]
relativename = relative_name
[relative_name]
CN = Part 3
[policy]
policyIdentifier = 1.3.6.1.4.1.99999.2
CPS.1 = "https://tavro.example/cps"
userNotice.1 = @notice
[notice]
explicitText = "Keep it safe"
organization = "Quorvel"
noticeNumbers = 1, 2
)";

// A certificate authority of its own: RSA, each usual extension in turn with every value it can
// hold, one the program does not know and one it does not know marked critical.
Certificate AuthorityCertificate(EVP_PKEY& key)
{
    // No authority is passed, so the certificate is its own issuer; the expected rows accordingly
    // show the same name under issuer and subject.
    Certificate certificate =
        IssueCertificate(key, {{"C", "PT"}, {"O", "Quorvel"}, {"OU", "Tests"}, {"CN", "Tavro Test CA"}});
    // The serial number has to be final before the extensions are added, because the authority key
    // identifier takes in a copy of it: 0x1234 is expected as "12:34" both in the serial number
    // field and inside that extension.
    SetSerial(*certificate, 0x1234, key);
    // The two times use different encodings: the start has a two-digit year (26 is 2026), the end
    // a four-digit one. Both are in UTC, so the local times expected for Paris are one hour later
    // in March and two in July.
    SetValidityTimes(*certificate, "260301120000Z", "20270701120000Z", key);
    // The order matters twice. The tree lists extensions as they were added, so kAuthorityRows
    // must follow it, and the subject key identifier must stand before the authority key
    // identifier, whose "keyid:always" copies it from the issuer, here the certificate itself. A
    // path length of 0 is a real value and gets its own row.
    const std::pair<const char*, const char*> extensions[] = {
        {"basicConstraints", "critical,CA:TRUE,pathlen:0"},
        {"keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,"
                     "keyCertSign,cRLSign,encipherOnly,decipherOnly"},
        {"extendedKeyUsage", "serverAuth,clientAuth,codeSigning,emailProtection,timeStamping,OCSPSigning,"
                             "msSmartcardLogin,anyExtendedKeyUsage,1.2.3.4"},
        {"subjectKeyIdentifier", "hash"},
        {"authorityKeyIdentifier", "keyid:always,issuer:always"},
        {"subjectAltName", "email:ca@tavro.example,DNS:tavro.example,URI:https://tavro.example/ca,IP:192.0.2.7,"
                           "IP:2001:db8::7,RID:1.2.3.4.5,otherName:msUPN;UTF8:ca@corp.tavro.example,"
                           "otherName:1.2.3.4.6;UTF8:other,dirName:directory"},
        {"crlDistributionPoints", "URI:http://crl.tavro.example/ca.crl,authority_crl,relative_crl"},
        {"authorityInfoAccess", "OCSP;URI:http://ocsp.tavro.example,caIssuers;URI:http://tavro.example/ca.cer"},
        {"certificatePolicies", "anyPolicy,@policy"},
        {"nsComment", "hello"},
        {"1.2.3.4.5.6", "critical,DER:04:02:41:42"},
    };
    for (const auto& [name, value] : extensions)
        AddExtensionWithSections(*certificate, name, value, kAuthoritySections, key);
    return certificate;
}

// A card holder's elliptic-curve certificate from that authority: a long subject of every
// attribute the program names, in several scripts and string types (an organisation and a unit
// longer than the standard's bound, as other tools write them), one attribute it does not know and
// a multi-valued RDN; valid from before 1970 to a time written with an offset.
Certificate HolderCertificate(EVP_PKEY& key, EVP_PKEY& authorityKey, X509& authority)
{
    // Some plain letters are written as hex because an escape swallows every hex digit after it: a
    // "d" straight after "\xB3" would become part of the escape, so it is "\x64". The V_ASN1_
    // types hand OpenSSL the bytes as they are; the BMPString holds five characters of two bytes
    // each, hence the 10. The last entry's flag joins it to the common name before it in one RDN,
    // where the shorter encoding sorts first, so "Card 2" is expected ahead of the full name.
    const NameEntries subject = {
        {"C", "PL"},
        {"ST", "Mazowieckie"},
        {"L", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
        {"street", "ul. \xC5\x9Awi\xC4\x99tokrzyska 12"},
        {"postalCode", "00-916"},
        {"O", "Zak\xC5\x82\x61\x64 Us\xC5\x82ug Informatycznych Krak\xC3\xB3w Sp\xC3\xB3\xC5\x82ka z ograniczon\xC4\x85 "
              "odpowiedzialno\xC5\x9B\x63i\xC4\x85",
         V_ASN1_UTF8STRING},
        {"OU", "Dzia\xC5\x82 Bezpiecze\xC5\x84stwa Teleinformatycznego i Kryptografii Stosowanej", V_ASN1_UTF8STRING},
        {"OU", std::string("\x04\x1E\x04\x42\x04\x34\x04\x35\x04\x3B", 10), V_ASN1_BMPSTRING},
        {"organizationIdentifier", "VATPL-5250001234"},
        {"businessCategory", "Private Organization"},
        {"title", "Kierownik"},
        {"SN", "Pi\xC5\x82sudski-W\xC4\x85sowicz"},
        {"GN", "J\xC3\xB3zef"},
        {"initials", "J.P."},
        {"generationQualifier", "III"},
        {"pseudonym", "Ziuk"},
        {"serialNumber", "PNOPL-12345678901"},
        {"UID", "jpw"},
        {"description", "Karta pracownicza"},
        {"dnQualifier", "tavro-2026"},
        {"DC", "tavro"},
        {"DC", "example"},
        {"emailAddress", "jozef@tavro.example"},
        {"1.2.3.4.7", "w\xC5\x82\x61sny"},
        {"CN", "J\xC3\xB3zef Pi\xC5\x82sudski-W\xC4\x85sowicz"},
        {"CN", "Card 2", MBSTRING_UTF8, true},
    };
    // The subject's key goes into the certificate, but the authority's key signs it. That is why
    // an elliptic-curve certificate is expected to show sha256WithRSAEncryption.
    Certificate certificate = IssueCertificate(key, subject, &authorityKey, &authority);
    // Eight different bytes, so a wrong byte order or a dropped byte shows in the row
    // "01:02:03:04:05:06:07:08". The value needs a long of 64 bits.
    SetSerial(*certificate, 0x0102030405060708, authorityKey);
    // In the two-digit form years from 50 up belong to the 1900s, so 69 is 1969, an hour before
    // the epoch and a negative time value. The end lies at 23:30 UTC on 31 December 2051 once the
    // offset is taken off; New York, five hours behind, shows 18:30.
    SetValidityTimes(*certificate, "691231230000Z", "20520101003000+0100", authorityKey);
    // In contrast to the authority, key usage is not critical here and basic constraints has no
    // path length, so the expected rows have neither the "(critical)" mark nor a length row.
    const std::pair<const char*, const char*> extensions[] = {
        {"basicConstraints", "critical,CA:FALSE"},
        {"keyUsage", "digitalSignature,keyAgreement"},
        {"subjectKeyIdentifier", "hash"},
        {"subjectAltName", "email:jozef@tavro.example"},
        {"issuerAltName", "URI:https://tavro.example/ca"},
    };
    for (const auto& [name, value] : extensions)
        AddExtension(*certificate, name, value, authorityKey);
    return certificate;
}

// French puts a no-break space before a colon (the request dialog's captions keep a plain one).
#define NBSP "\u00A0"

// The authority's name, by its parts, at `depth`.
std::vector<Row> AuthorityName(int depth)
{
    // The depth is a parameter because the same name appears at level 2 as issuer and subject and
    // at level 5 inside the authority key identifier.
    return {{depth, "Country: PT", "Pays : PT"},
            {depth, "Organisation: Quorvel", "Organisation : Quorvel"},
            {depth, "Organisational unit: Tests", "Unité d'organisation : Tests"},
            {depth, "Common name: Tavro Test CA", "Nom commun : Tavro Test CA"}};
}

std::vector<Row> Concatenated(std::initializer_list<std::vector<Row>> parts)
{
    // Copying rows is cheap and leaves nothing dangling: they hold pointers to string literals,
    // which last as long as the program.
    std::vector<Row> rows;
    for (const std::vector<Row>& part : parts)
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

// Shared by both tables, with the bytes filled in per certificate. This and kSignature must stay
// above the tables that use them, because constants of one source file are initialised in the
// order they are defined, and a table built earlier would copy an empty vector.
const std::vector<Row> kFingerprints = {
    {1, "SHA-256 fingerprint", "Empreinte SHA-256"}, {2, "{sha256}"},
    {1, "SHA-1 fingerprint", "Empreinte SHA-1"},     {2, "{sha1}"},
};

// The algorithm row repeats one found earlier in both tables: a certificate names its signature
// algorithm inside the signed part and again next to the signature.
const std::vector<Row> kSignature = {
    {1, "Signature algorithm: sha256WithRSAEncryption", "Algorithme de signature" NBSP ": sha256WithRSAEncryption"},
    {1, "Signature value", "Valeur de la signature"},
    {2, "{signature}"},
};

// "{skid}" stands in two places because the authority is its own issuer, so its authority key
// identifier equals its subject key identifier. The user notice follows the order of the encoded
// structure, organisation and numbers before the explicit text, although the configuration section
// lists the text first. The unknown extensions show their whole encoding: "hello" comes with its
// tag and length bytes in front.
const std::vector<Row> kAuthorityRows = Concatenated({
    kFingerprints,
    {{1, "Version: 3", "Version" NBSP ": 3"},
     {1, "Serial number", "Numéro de série"},
     {2, "12:34"},
     {1, "Signature algorithm: sha256WithRSAEncryption", "Algorithme de signature" NBSP ": sha256WithRSAEncryption"},
     {1, "Issuer", "Émetteur"}},
    AuthorityName(2),
    {{1, "Validity", "Validité"},
     // Paris: winter time at the start, summer time at the end.
     {2, "Not before: 1 March 2026 13:00:00 CET", "Valide à partir du" NBSP ": 1 mars 2026 à 13:00:00 CET"},
     {2, "Not after: 1 July 2027 14:00:00 CEST", "Valide jusqu'au" NBSP ": 1 juillet 2027 à 14:00:00 CEST"},
     {1, "Subject", "Sujet"}},
    AuthorityName(2),
    {{1, "Subject public key info", "Informations sur la clé publique du sujet"},
     {2, "Algorithm: rsaEncryption", "Algorithme" NBSP ": rsaEncryption"},
     {2, "Key size: 1024 bits", "Taille de la clé" NBSP ": 1024 bits"},
     {2, "Modulus", "Module"},
     {3, "{modulus}"},
     {2, "Exponent: 65537 (0x10001)", "Exposant" NBSP ": 65537 (0x10001)"},
     {1, "Extensions"},
     {2, "Basic constraints (critical)", "Contraintes de base (critique)"},
     {3, "Certificate authority: Yes", "Autorité de certification" NBSP ": Oui"},
     {3, "Maximum path length: 0", "Longueur maximale du chemin" NBSP ": 0"},
     {2, "Key usage (critical)", "Utilisation de la clé (critique)"},
     {3, "Digital signature", "Signature numérique"},
     {3, "Non-repudiation", "Non-répudiation"},
     {3, "Key encipherment", "Chiffrement de clé"},
     {3, "Data encipherment", "Chiffrement des données"},
     {3, "Key agreement", "Accord de clé"},
     {3, "Certificate signing", "Signature de certificats"},
     {3, "CRL signing", "Signature de LCR"},
     {3, "Encipher only", "Chiffrement seulement"},
     {3, "Decipher only", "Déchiffrement seulement"},
     {2, "Extended key usage", "Utilisation étendue de la clé"},
     {3, "TLS web server authentication", "Authentification de serveur web TLS"},
     {3, "TLS web client authentication", "Authentification de client web TLS"},
     {3, "Code signing", "Signature de code"},
     {3, "E-mail protection", "Protection du courrier électronique"},
     {3, "Time stamping", "Horodatage"},
     {3, "OCSP signing", "Signature OCSP"},
     {3, "Smart card logon", "Ouverture de session par carte à puce"},
     {3, "Any purpose", "Tout usage"},
     {3, "1.2.3.4"},
     {2, "Subject key identifier", "Identifiant de la clé du sujet"},
     {3, "{skid}"},
     {2, "Authority key identifier", "Identifiant de la clé de l'autorité"},
     {3, "Key identifier", "Identifiant de clé"},
     {4, "{skid}"},
     {3, "Issuer", "Émetteur"},
     {4, "Directory name", "Nom d'annuaire"}},
    AuthorityName(5),
    {{3, "Serial number", "Numéro de série"},
     {4, "12:34"},
     {2, "Subject alternative name", "Autre nom du sujet"},
     {3, "E-mail address: ca@tavro.example", "Adresse électronique : ca@tavro.example"},
     {3, "DNS name: tavro.example", "Nom DNS" NBSP ": tavro.example"},
     {3, "URI: https://tavro.example/ca", "URI" NBSP ": https://tavro.example/ca"},
     {3, "IP address: 192.0.2.7", "Adresse IP" NBSP ": 192.0.2.7"},
     {3, "IP address: 2001:db8::7", "Adresse IP" NBSP ": 2001:db8::7"},
     {3, "Registered ID: 1.2.3.4.5", "Identifiant enregistré" NBSP ": 1.2.3.4.5"},
     {3, "User principal name: ca@corp.tavro.example", "Nom d'utilisateur principal" NBSP ": ca@corp.tavro.example"},
     {3, "Other name: 1.2.3.4.6", "Autre nom" NBSP ": 1.2.3.4.6"},
     {4, "0C:05:6F:74:68:65:72"},
     {3, "Directory name", "Nom d'annuaire"},
     {4, "Common name: Tavro Directory", "Nom commun : Tavro Directory"},
     {2, "CRL distribution points", "Points de distribution de la LCR"},
     {3, "Distribution point", "Point de distribution"},
     {4, "URI: http://crl.tavro.example/ca.crl", "URI" NBSP ": http://crl.tavro.example/ca.crl"},
     {3, "Distribution point", "Point de distribution"},
     {4, "URI: http://crl2.tavro.example/ca.crl", "URI" NBSP ": http://crl2.tavro.example/ca.crl"},
     {4, "Reasons", "Motifs"},
     {5, "Key compromise", "Compromission de la clé"},
     {5, "CA compromise", "Compromission de l'AC"},
     {5, "Affiliation changed", "Changement d'affiliation"},
     {5, "Superseded", "Remplacé"},
     {5, "Cessation of operation", "Cessation d'activité"},
     {5, "Certificate hold", "Certificat suspendu"},
     {5, "Privilege withdrawn", "Privilège retiré"},
     {5, "AA compromise", "Compromission de l'autorité d'attributs"},
     {4, "CRL issuer", "Émetteur de la LCR"},
     {5, "Directory name", "Nom d'annuaire"},
     {6, "Common name: Tavro CRL Issuer", "Nom commun : Tavro CRL Issuer"},
     {3, "Distribution point", "Point de distribution"},
     {4, "Name relative to the CRL issuer", "Nom relatif à l'émetteur de la LCR"},
     {5, "Common name: Part 3", "Nom commun : Part 3"},
     {2, "Authority information access", "Accès aux informations de l'autorité"},
     {3, "OCSP"},
     {4, "URI: http://ocsp.tavro.example", "URI" NBSP ": http://ocsp.tavro.example"},
     {3, "CA issuers", "Émetteurs de l'AC"},
     {4, "URI: http://tavro.example/ca.cer", "URI" NBSP ": http://tavro.example/ca.cer"},
     {2, "Certificate policies", "Politiques de certification"},
     {3, "Any policy", "Toute politique"},
     {3, "Policy: 1.3.6.1.4.1.99999.2", "Politique" NBSP ": 1.3.6.1.4.1.99999.2"},
     {4, "Certification practice statement: https://tavro.example/cps", "Déclaration des pratiques de certification" NBSP ": https://tavro.example/cps"},
     {4, "User notice", "Avis à l'utilisateur"},
     {5, "Organisation: Quorvel", "Organisation : Quorvel"},
     {5, "Notice numbers: 1, 2", "Numéros d'avis" NBSP ": 1, 2"},
     {5, "Explicit text: Keep it safe", "Texte explicite" NBSP ": Keep it safe"},
     // Extensions the program does not know: their OID and their bytes.
     {2, "2.16.840.1.113730.1.13"},
     {3, "16:05:68:65:6C:6C:6F"},
     {2, "1.2.3.4.5.6 (critical)", "1.2.3.4.5.6 (critique)"},
     {3, "04:02:41:42"}},
    kSignature,
});

// The issuer rows are the authority's name, while the subject follows the order of entries in
// HolderCertificate. Repeated attributes such as the two domain components keep a row each, and
// the RDN of two values gets no level of its own. "{point}" is supplied by the test from the
// holder's key.
const std::vector<Row> kHolderRows = Concatenated({
    kFingerprints,
    {{1, "Version: 3", "Version" NBSP ": 3"},
     {1, "Serial number", "Numéro de série"},
     {2, "01:02:03:04:05:06:07:08"},
     {1, "Signature algorithm: sha256WithRSAEncryption", "Algorithme de signature" NBSP ": sha256WithRSAEncryption"},
     {1, "Issuer", "Émetteur"}},
    AuthorityName(2),
    {{1, "Validity", "Validité"},
     // New York: the end, written as 1 January 2052 at 00:30 an hour east of UTC, is the evening before.
     {2, "Not before: 31 December 1969 18:00:00 EST", "Valide à partir du" NBSP ": 31 décembre 1969 à 18:00:00 EST"},
     {2, "Not after: 31 December 2051 18:30:00 EST", "Valide jusqu'au" NBSP ": 31 décembre 2051 à 18:30:00 EST"},
     {1, "Subject", "Sujet"},
     {2, "Country: PL", "Pays : PL"},
     {2, "State or province: Mazowieckie", "État ou province : Mazowieckie"},
     {2, "Locality: Łódź", "Localité : Łódź"},
     {2, "Street address: ul. Świętokrzyska 12", "Adresse" NBSP ": ul. Świętokrzyska 12"},
     {2, "Postal code: 00-916", "Code postal" NBSP ": 00-916"},
     {2, "Organisation: Zakład Usług Informatycznych Kraków Spółka z ograniczoną odpowiedzialnością",
      "Organisation : Zakład Usług Informatycznych Kraków Spółka z ograniczoną odpowiedzialnością"},
     {2, "Organisational unit: Dział Bezpieczeństwa Teleinformatycznego i Kryptografii Stosowanej",
      "Unité d'organisation : Dział Bezpieczeństwa Teleinformatycznego i Kryptografii Stosowanej"},
     {2, "Organisational unit: Отдел", "Unité d'organisation : Отдел"},
     {2, "Organisation identifier: VATPL-5250001234", "Identifiant de l'organisation" NBSP ": VATPL-5250001234"},
     {2, "Business category: Private Organization", "Catégorie d'activité" NBSP ": Private Organization"},
     {2, "Title: Kierownik", "Titre" NBSP ": Kierownik"},
     {2, "Surname: Piłsudski-Wąsowicz", "Nom de famille" NBSP ": Piłsudski-Wąsowicz"},
     {2, "Given name: Józef", "Prénom" NBSP ": Józef"},
     {2, "Initials: J.P.", "Initiales" NBSP ": J.P."},
     {2, "Generation qualifier: III", "Qualificatif de génération" NBSP ": III"},
     {2, "Pseudonym: Ziuk", "Pseudonyme" NBSP ": Ziuk"},
     {2, "Serial number: PNOPL-12345678901", "Numéro de série" NBSP ": PNOPL-12345678901"},
     {2, "User ID: jpw", "Identifiant d'utilisateur" NBSP ": jpw"},
     {2, "Description: Karta pracownicza", "Description" NBSP ": Karta pracownicza"},
     {2, "Distinguished name qualifier: tavro-2026", "Qualificatif du nom distinctif" NBSP ": tavro-2026"},
     {2, "Domain component: tavro", "Composant de domaine" NBSP ": tavro"},
     {2, "Domain component: example", "Composant de domaine" NBSP ": example"},
     {2, "E-mail address: jozef@tavro.example", "Adresse électronique : jozef@tavro.example"},
     {2, "1.2.3.4.7: własny", "1.2.3.4.7" NBSP ": własny"},
     // One RDN of two values, which DER sorts by their encoding.
     {2, "Common name: Card 2", "Nom commun : Card 2"},
     {2, "Common name: Józef Piłsudski-Wąsowicz", "Nom commun : Józef Piłsudski-Wąsowicz"},
     {1, "Subject public key info", "Informations sur la clé publique du sujet"},
     {2, "Algorithm: id-ecPublicKey", "Algorithme" NBSP ": id-ecPublicKey"},
     {2, "Curve: P-256 (1.2.840.10045.3.1.7)", "Courbe" NBSP ": P-256 (1.2.840.10045.3.1.7)"},
     {2, "Key size: 256 bits", "Taille de la clé" NBSP ": 256 bits"},
     {2, "Public key", "Clé publique"},
     {3, "{point}"},
     {1, "Extensions"},
     {2, "Basic constraints (critical)", "Contraintes de base (critique)"},
     {3, "Certificate authority: No", "Autorité de certification" NBSP ": Non"},
     {2, "Key usage", "Utilisation de la clé"},
     {3, "Digital signature", "Signature numérique"},
     {3, "Key agreement", "Accord de clé"},
     {2, "Subject key identifier", "Identifiant de la clé du sujet"},
     {3, "{skid}"},
     {2, "Subject alternative name", "Autre nom du sujet"},
     {3, "E-mail address: jozef@tavro.example", "Adresse électronique : jozef@tavro.example"},
     {2, "Issuer alternative name", "Autre nom de l'émetteur"},
     {3, "URI: https://tavro.example/ca", "URI" NBSP ": https://tavro.example/ca"}},
    kSignature,
});

// The member dialog holds bytes that do not parse as a certificate, which is enough for layout and
// saving, as a save writes the bytes that were given. Tests that read a certificate's tree open or
// create a dialog of their own.
class CertificateDialogTest : public GuiTest {
protected:
    CertificateDialogTest() { dialog.SetCertificate(reinterpret_cast<const unsigned char*>(kDer.data()), kDer.size()); }

    // Each call gives checks for one file type, run against the member dialog by pressing its Save
    // button. The callback captures the fixture, so the result must not outlive the test.
    SaveChecks Saving(const SavedFile& file)
    {
        return SaveChecks({"Save certificate to file", kCertificateFileTypes, "Certificate correctly saved",
                           "General Error", "General Error"},
                          file, [this] { Press(&dialog, "ID_BUTTON1"); });
    }

    // Takes just the first entry of CertificateSaves, so the disk and cancel tests run for one
    // file type, where the tests that call Saving in a loop cover each entry.
    SaveChecks SavingDer() { return Saving(CertificateSaves(kDer, PemCertificateBytes).front()); }

    // The dialog's tree of the certificate as the view shows it, the dialog opened as the window
    // opens it.
    std::vector<std::string> ShownOutline(const Bytes& der)
    {
        std::vector<std::string> outline;
        // The expectation is set before the dialog is opened, because the callback has to run
        // while it is on screen. The title is translated at this point, so the interface language
        // must already be in place when ShownOutline is called.
        Dialogs().ExpectDialog<CertInfoDialog>(wxGetTranslation(kTitle), [&](CertInfoDialog* shown) {
            ObjectTree* tree = TreeOf(shown);
            outline = Outline(tree);
            // Outline reads the rows the view shows, so a collapsed branch would go missing from
            // it; this check names that cause directly.
            EXPECT_TRUE(AllExpanded(tree, RootOf(tree)));
            EXPECT_EQ(tree->GetSelection(), RootOf(tree));
            // Ends the dialog with the same code as its Close button.
            return 4;
        });
        ShowCertificateDialog(der.data(), der.size());
        // Without this a dialog that was not opened would leave the outline empty and the reason
        // unclear.
        Dialogs().VerifyAllShown();
        return outline;
    }

    CertInfoDialog dialog;
};

// Each certificate of the table read row by row from the dialog, in English and in French, in the
// local time zone of its case: its fingerprints first, then its parts in its own order, every
// field, extension and value named in the interface language; OIDs and bytes as they are.
TEST_F(CertificateDialogTest, CertificateShowsAsATreeOfItsPartsInTheInterfaceLanguage)
{
    Key authorityKey = RsaKeyOf(1024);
    Key holderKey = GenerateEcKey("P-256");
    const Certificate authority = AuthorityCertificate(*authorityKey);
    const Certificate holder = HolderCertificate(*holderKey, *authorityKey, *authority);
    // Read once both certificates are complete. The modulus and the point are added from the keys
    // themselves, so the tree is compared with a source other than the certificate it was read
    // from.
    std::map<std::string, Bytes> authorityValues = HexValuesOf(*authority);
    authorityValues["modulus"] = ModulusOf(*authorityKey);
    std::map<std::string, Bytes> holderValues = HexValuesOf(*holder);
    holderValues["point"] = EcPartsOf(*holderKey).point;
    // The members are references, so the certificates and value maps above must outlive the table;
    // the rows are constants of the file.
    struct Case {
        const char* name;
        const X509& certificate;
        const char* zone;
        const std::vector<Row>& rows;
        const std::map<std::string, Bytes>& values;
    };
    const Case cases[] = {
        {"RSA authority, every usual extension", *authority, "Europe/Paris", kAuthorityRows, authorityValues},
        {"EC holder, long subject in several scripts", *holder, "America/New_York", kHolderRows, holderValues},
    };
    for (const Case& c : cases) {
        // Holds the zone for both languages of the case, since the expected times are local ones:
        // the same certificate read in another zone would give other rows.
        const LocalTimeZone zone(c.zone);
        for (const bool french : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (french ? ", French" : ", English"));
            // Empty for English and filled for French. It is destroyed at the end of each pass, so
            // the next case starts in English again.
            std::optional<FrenchInterface> language;
            if (french)
                language.emplace();
            // Has to come after the language is set, because the labels and the dialog title are
            // looked up when the dialog is opened.
            const std::vector<std::string> shown = ShownOutline(DerOf(c.certificate));
            const std::vector<std::string> expected = ExpectedOutline(c.rows, french, c.values);
            EXPECT_EQ(shown, expected) << Joined(shown);
        }
    }
}

// Rows of 16 bytes for the long values; the fingerprints are the ones OpenSSL computes.
TEST_F(CertificateDialogTest, FingerprintsComeFirstAsOpenSslComputesThem)
{
    Key key = RsaKeyOf(2048);
    const Certificate certificate = IssueCertificate(*key, {{"CN", "Fingerprinted"}});
    const std::vector<std::string> shown = ShownOutline(DerOf(*certificate));
    // Six lines are the root, a heading with two rows of SHA-256 and a heading with one row of
    // SHA-1. The check also protects the range taken from the start of the vector below.
    ASSERT_GE(shown.size(), 6u);
    const std::vector<std::string> sha256 = HexRows(Digest(*certificate, EVP_sha256()));
    const std::vector<std::string> sha1 = HexRows(Digest(*certificate, EVP_sha1()));
    // The row counts, 32 bytes in two rows and 20 in one, are asserted before the rows are
    // indexed.
    ASSERT_EQ(sha256.size(), 2u);
    ASSERT_EQ(sha1.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6),
              (std::vector<std::string>{"Certificate", "  *SHA-256 fingerprint", "    " + sha256[0], "    " + sha256[1],
                                        "  *SHA-1 fingerprint", "    " + sha1[0]}));
    // Sixteen pairs of digits and the fifteen colons between them: 32 + 15 = 47 characters.
    EXPECT_EQ(sha256[0].size(), 47u);
}

TEST_F(CertificateDialogTest, BytesThatAreNoCertificateShowTheRootAlone)
{
    // Covers data that fails to parse and data of length zero. The root must appear in both cases,
    // in contrast to a dialog that was given no certificate at all, whose tree is empty.
    for (const std::string& bytes : {kDer, std::string()}) {
        CertInfoDialog shown;
        shown.SetCertificate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_EQ(Outline(TreeOf(&shown)), std::vector<std::string>{"Certificate"});
    }
}

TEST_F(CertificateDialogTest, ASecondCertificateTakesThePlaceOfTheFirst)
{
    Key key = RsaKeyOf(1024);
    const Bytes first = DerOf(*IssueCertificate(*key, {{"CN", "First"}}));
    const Bytes second = DerOf(*IssueCertificate(*key, {{"CN", "Second"}}));
    CertInfoDialog shown;
    shown.SetCertificate(first.data(), first.size());
    // The second call on the same dialog must clear what the first one built; adding to it would
    // leave two roots or rows of both certificates.
    shown.SetCertificate(second.data(), second.size());
    const std::string outline = Joined(Outline(TreeOf(&shown)));
    // A reverse search limited to position 0 is a test of the prefix: it matches at the start or
    // not at all.
    EXPECT_EQ(outline.rfind("Certificate\n", 0), 0u);
    // Starting at position 1 skips the root already found, so a hit here would be a second one.
    EXPECT_EQ(outline.find("Certificate\n", 1), std::string::npos) << outline;
    EXPECT_EQ(outline.find("First"), std::string::npos) << outline;
    // Four blanks put the name at depth 2, directly below a first-level heading.
    EXPECT_NE(outline.find("    Common name: Second\n"), std::string::npos) << outline;
}

TEST_F(CertificateDialogTest, LayoutNamesAndTexts)
{
    // Left without a certificate on purpose, next to the fixture's dialog, to compare the tree
    // before and after SetCertificate.
    CertInfoDialog unfilled;
    EXPECT_EQ(dialog.GetTitle(), kTitle);
    EXPECT_EQ(dialog.GetParent(), nullptr);
    // The default style is several flags together, so the masked value must equal the full
    // constant; a test for non-zero would pass with one of them.
    EXPECT_EQ(dialog.GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, long(wxDEFAULT_DIALOG_STYLE));
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(dialog.GetClientSize(), wxSize(550, 600));
    auto* panel = Named<wxPanel>(&dialog, "ID_PANEL1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(Named<wxStaticBox>(panel, "ID_STATICBOX1")->GetLabel(), "Certificate Information");
    ObjectTree* tree = TreeOf(panel);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetSize(), wxSize(510, 500));
    EXPECT_TRUE(tree->HasFlag(wxBORDER_SIMPLE));
    EXPECT_TRUE(TreeOf(&unfilled)->AllItems().empty()) << "no root before the certificate";

    auto* save = Named<wxButton>(panel, "ID_BUTTON1");
    auto* close = Named<wxButton>(panel, "ID_BUTTON6");
    // Stops the test here if a button is not found, since the lines below dereference both.
    ASSERT_TRUE(save && close);
    EXPECT_EQ(save->GetLabelText(), "Save to file...");
    EXPECT_EQ(close->GetLabelText(), "Close");
    EXPECT_LT(save->GetPosition().x, close->GetPosition().x);
    EXPECT_EQ(dialog.GetDefaultItem(), close);
}

TEST_F(CertificateDialogTest, SavingKeepsTheDialogOpenAndCloseEndsItWithFour)
{
    ScratchFolder folder;
    // The callback runs inside the ShowModal call further down, so its steps happen while the
    // dialog's modal loop is active.
    Dialogs().ExpectModalRun<CertInfoDialog>(kTitle, [&](CertInfoDialog* shown) {
        // Focus may arrive some events after the dialog appears, so events are processed until it
        // does, for at most two seconds.
        EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == Named<wxButton>(shown, "ID_BUTTON6"); },
                              std::chrono::seconds(2)))
            << "Close does not have the focus";
        // The answers to the file dialog and the message box are lined up before the button is
        // pressed, because the press opens both.
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                                   PathText(folder / "kept open.cer"));
        ExpectSavedBox("Certificate correctly saved", folder / "kept open.cer");
        Press(shown, "ID_BUTTON1");
        EXPECT_TRUE(shown->IsModal());
        // The second save is given the folder itself as its target. A folder cannot be written as
        // a file, so the save must fail with the error box and still leave the dialog open.
        Dialogs().ExpectFileDialog("Save certificate to file", kCertificateFileTypes, wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                                   PathText(folder.Path()));
        Dialogs().ExpectMessage("General Error", "Tavro Manager - Error", wxICON_ERROR);
        Press(shown, "ID_BUTTON1");
        EXPECT_TRUE(shown->IsModal());
        // Ends the modal loop; without this press ShowModal would not return through the Close
        // button, whose code the test is about.
        Press(shown, "ID_BUTTON6");
    });
    EXPECT_EQ(dialog.ShowModal(), 4);
    // Read after the failed second save, so it also shows that the failure left the first file
    // untouched.
    EXPECT_EQ(ReadBytes(folder / "kept open.cer"), kDer);
}

TEST_F(CertificateDialogTest, SaveWritesEachFileTypeUnderTheChosenName)
{
    // The entries pair a file type with its expected content, made from the raw bytes and the PEM
    // conversion; the trace names the extension, so a failure tells which type it belongs to.
    for (const SavedFile& file : CertificateSaves(kDer, PemCertificateBytes)) {
        SCOPED_TRACE(file.extension);
        Saving(file).SavesUnderTheChosenNameReplacingAnyFile();
    }
}

TEST_F(CertificateDialogTest, FailedSaveKeepsTheOldFile)
{
    // Each type goes through the failure checks with a fresh SaveChecks but the same dialog, so a
    // failed save must also leave the dialog able to save again.
    for (const SavedFile& file : CertificateSaves(kDer, PemCertificateBytes)) {
        SCOPED_TRACE(file.extension);
        Saving(file).FailuresKeepTheOldFileAndLeaveNothing();
    }
}

TEST_F(CertificateDialogTest, FullOrReadOnlyDiskKeepsTheOldFile)
{
    SavingDer().FullOrReadOnlyDiskKeepsTheOldFile();
}

TEST_F(CertificateDialogTest, CancelWritesNothing)
{
    SavingDer().CancelWritesNothing();
}

} // namespace
