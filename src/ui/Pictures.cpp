#include "ui/Pictures.h"

#include "platform/InstallLayout.h"

#include <wx/bitmap.h>
#include <wx/ffile.h>
#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>

namespace {

wxString PicturePath(const wxString& file)
{
    return wxString(kPictureFolder) + file;
}

// A picture of any known type, or an invalid bitmap when the file is missing or unreadable.
wxBitmap LoadPicture(const wxString& path)
{
    wxImage image;
    if (!image.LoadFile(path, wxBITMAP_TYPE_ANY))
        return wxBitmap();
    return wxBitmap(image);
}

unsigned BigEndian(const unsigned char* bytes, size_t count)
{
    unsigned value = 0;
    for (size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// PNG: the signature, then the IHDR chunk with the width and the height.
wxSize PngSize(wxFFile& file)
{
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::array<unsigned char, 24> header{};
    if (file.Read(header.data(), header.size()) != header.size() ||
        !std::equal(std::begin(kSignature), std::end(kSignature), header.begin()) ||
        !std::equal(header.begin() + 12, header.begin() + 16, "IHDR"))
        return wxDefaultSize;
    return wxSize(int(BigEndian(&header[16], 4)), int(BigEndian(&header[20], 4)));
}

// JPEG: the segments after the start of image, up to the first start of frame with the height
// and the width.
wxSize JpegSize(wxFFile& file)
{
    unsigned char start[2];
    if (file.Read(start, 2) != 2 || start[0] != 0xFF || start[1] != 0xD8)
        return wxDefaultSize;
    for (;;) {
        unsigned char marker[4];
        if (file.Read(marker, 4) != 4 || marker[0] != 0xFF)
            return wxDefaultSize;
        const unsigned length = BigEndian(&marker[2], 2);
        const unsigned char type = marker[1];
        const bool startOfFrame = type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
        if (startOfFrame) {
            unsigned char frame[5];
            if (file.Read(frame, 5) != 5)
                return wxDefaultSize;
            return wxSize(int(BigEndian(&frame[3], 2)), int(BigEndian(&frame[1], 2)));
        }
        if (length < 2 || !file.Seek(length - 2, wxFromCurrent))
            return wxDefaultSize;
    }
}

// The width and height a PNG or JPEG file's header gives; an invalid size for any other file.
wxSize PictureFileSize(const wxString& path)
{
    wxFFile file;
    {
        const wxLogNull missingFilesAreAnswered;
        if (!file.Open(path, "rb"))
            return wxDefaultSize;
    }
    const wxSize png = PngSize(file);
    if (png.IsFullySpecified())
        return png;
    file.Seek(0);
    return JpegSize(file);
}

// A picture read at once and its drawing at twice the size read when first asked for; sizes
// that neither has are made from the closer one, as a bundle of both bitmaps would.
class PictureWithLargerDrawing : public wxBitmapBundleImpl {
public:
    PictureWithLargerDrawing(const wxBitmap& normal, const wxString& doubledPath)
        : normal(normal), doubledPath(doubledPath)
    {
    }

    wxSize GetDefaultSize() const override { return normal.GetSize(); }
    wxSize GetPreferredBitmapSizeAtScale(double scale) const override { return DoGetPreferredSize(scale); }

    wxBitmap GetBitmap(const wxSize& size) override
    {
        const wxSize single = normal.GetSize();
        if (size == single)
            return normal;
        if (size == single * 2 && Doubled().IsOk())
            return Doubled();
        if (const auto found = generated.find(size); found != generated.end())
            return found->second;
        // Down from the closest larger one, or up from the one whose scale divides the size.
        const bool fromDoubled = Doubled().IsOk() && (size.x > single.x * 2 ? GetIndexToUpscale(size) == 1
                                                                           : size.x > single.x);
        wxBitmap bitmap = fromDoubled ? Doubled() : normal;
        wxBitmap::Rescale(bitmap, size);
        generated[size] = bitmap;
        return bitmap;
    }

protected:
    double GetNextAvailableScale(size_t& i) const override
    {
        switch (i++) {
        case 0: return 1.0;
        case 1: return doubledPath.empty() ? 0.0 : 2.0;
        default: return 0.0;
        }
    }

private:
    // The drawing at twice the size; invalid where it cannot be read.
    const wxBitmap& Doubled()
    {
        if (!doubled) {
            doubled = LoadPicture(doubledPath);
            if (!doubled->IsOk() || doubled->GetSize() != normal.GetSize() * 2)
                doubled = wxBitmap();
        }
        return *doubled;
    }

    struct SizeOrder {
        bool operator()(const wxSize& a, const wxSize& b) const { return std::tie(a.x, a.y) < std::tie(b.x, b.y); }
    };

    const wxBitmap normal;
    const wxString doubledPath;
    std::optional<wxBitmap> doubled;
    std::map<wxSize, wxBitmap, SizeOrder> generated;
};

} // namespace

wxBitmapBundle LoadPictureBundle(const wxString& file)
{
    const wxBitmap normal = LoadPicture(PicturePath(file));
    if (!normal.IsOk())
        return {};
    const wxString stem = file.BeforeLast('.'), extension = file.AfterLast('.');
    const wxString doubledPath = PicturePath(stem + "@2x." + extension);
    if (PictureFileSize(doubledPath) != normal.GetSize() * 2)
        return wxBitmapBundle::FromBitmap(normal);
    return wxBitmapBundle::FromImpl(new PictureWithLargerDrawing(normal, doubledPath));
}
