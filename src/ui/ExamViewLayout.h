#pragma once

#include <QMargins>

class QFrame;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// Layout pieces the exam view's pages share.
namespace examlayout {

// A page whose content sits in a centred column of limited width.
QVBoxLayout* centredColumn(QWidget* page, int maxWidth, const QMargins& margins);

// Fills a scroll area with one exam card in a centred column and returns the
// card; the caller gives it its layout.
QFrame* scrollingCard(QScrollArea* scroll);

} // namespace examlayout
