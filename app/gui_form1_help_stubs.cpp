// Stand-ins for the help commands of the main window until they land.
#include "gui_form1.h"

namespace torvan {

void TForm1::Memo1DblClick() {}
void TForm1::MIReadMeClick() {}
void TForm1::MIWemVeltrasolClick() {}
void TForm1::MIWebFirebirdClick() {}
void TForm1::MIAboutClick() {}

} // namespace torvan
