// Pages taken out of the notebook while assistive technologies listen. GTK tells them that the
// page's tab went and they ask about that tab at once, when the notebook no longer has it: GTK
// then prints critical warnings. It asks only while the notebook shows its tabs, so the tabs are
// hidden for the moment a page goes (the user sees no difference: nothing is drawn meanwhile).
#pragma once

class wxNotebook;

class TabsHiddenWhileRemoving {
public:
    explicit TabsHiddenWhileRemoving(wxNotebook& notebook);
    // `forGood`: the notebook goes with the window; its tabs are not shown again.
    TabsHiddenWhileRemoving(wxNotebook& notebook, bool forGood);
    ~TabsHiddenWhileRemoving();

    TabsHiddenWhileRemoving(const TabsHiddenWhileRemoving&) = delete;
    TabsHiddenWhileRemoving& operator=(const TabsHiddenWhileRemoving&) = delete;

private:
    void* widget;
    bool forGood;
};
