#include "Unit_Main.h"

// Adding, renaming and deleting games.

void TForm_Main::setupEditing()
{
}

void TForm_Main::Menu_RenameClick()
{
}

void TForm_Main::Menu_DeleteGameClick()
{
}

void TForm_Main::Addaflashgame1Click()
{
}
