#include "Unit_Main.h"

// Favourites: named shortcuts to a game in a catalogue.

void TForm_Main::setupFavorites()
{
}

void TForm_Main::Menu_AddFavoritesClick()
{
}

void TForm_Main::PopupMenuPopup()
{
}

void TForm_Main::FavoriteClick(QAction *)
{
}
