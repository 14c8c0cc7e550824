#include "Unit_Main.h"

// Mailing a screenshot or the game to a friend, and the mail settings.

void TForm_Main::setupMail()
{
}

void TForm_Main::Button_SendClick()
{
}

void TForm_Main::RelayDone()
{
}

void TForm_Main::Button_SettingsClick()
{
}
