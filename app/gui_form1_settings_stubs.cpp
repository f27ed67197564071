// Stand-ins for the settings code of the main window until it lands.
#include "gui_form1.h"

namespace torvan {

void TForm1::ReadWindowPlacement() {
    DefaultPlacement();
}

void TForm1::ReadSettings() {
    // Bring the option lists into line with their "SQL backup" boxes, as reading the settings does.
    CheckBox4Click();
    CheckBox5Click();
}

void TForm1::WriteSettings() {}

void TForm1::CheckBox1Click() {}

} // namespace torvan
