#include "Unit_Main.h"

// The web page tab.

void TForm_Main::setupWebPage()
{
}

void TForm_Main::Menu_HelpClick()
{
}

void TForm_Main::Button_GoClick()
{
}

void TForm_Main::Combo_NavigateKeyPress(QKeyEvent *)
{
}

void TForm_Main::Timer_WebTimer()
{
}
