#include "ui/Pictures.h"

#include "platform/InstallLayout.h"

#include <wx/bitmap.h>
#include <wx/image.h>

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

} // namespace

wxBitmapBundle LoadPictureBundle(const wxString& file)
{
    const wxBitmap normal = LoadPicture(PicturePath(file));
    if (!normal.IsOk())
        return {};
    const wxString stem = file.BeforeLast('.'), extension = file.AfterLast('.');
    const wxBitmap doubled = LoadPicture(PicturePath(stem + "@2x." + extension));
    if (!doubled.IsOk() || doubled.GetSize() != normal.GetSize() * 2)
        return wxBitmapBundle::FromBitmap(normal);
    return wxBitmapBundle::FromBitmaps(normal, doubled);
}
