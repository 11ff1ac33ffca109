#include "GuiTest.h"

#include "ui/MainFrame.h"

void GuiTest::TearDown()
{
    CloseFrame();
    Dialogs().VerifyAllShown();
}

MainFrame* GuiTest::OpenFrame()
{
    frame = new MainFrame("Tavro Manager", wxSize(835, 470));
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
