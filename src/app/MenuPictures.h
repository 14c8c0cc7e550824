#pragma once

#include <QIcon>
#include <QList>

// The nine 16 x 16 pictures of the card view's pop-up menu, drawn in one flat
// style: 0 add to favourites, 1 play, 2 rename, 3 delete, 4 add a game,
// 5 help, 6 catalogue, 7 favourites, 8 a favourite.
QList<QIcon> drawMenuPictures();
