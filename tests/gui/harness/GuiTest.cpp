#include "GuiTest.h"

#include "ui/MainFrame.h"

void GuiTest::TearDown()
{
    CloseFrame();
    Dialogs().VerifyAllShown();
}

MainFrame* GuiTest::OpenFrame(bool admin)
{
    frame = new MainFrame("Tavro Manager", wxSize(835, 470), admin);
    frame->Show();
    PumpPending();
    return frame;
}

void GuiTest::CloseFrame()
{
    if (!frame)
        return;
    frame->Destroy();
    frame = nullptr;
    PumpPending();
}
