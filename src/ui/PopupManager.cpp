/*
 * Turns a stored list of menu items into live QMenu copies, one for each Bind call. The binder
 * copies name, handler and items when constructed, AddItem extends its list, and items added after
 * a Bind do not reach menus already bound. Tags travel as dynamic properties, which PopupTag and
 * PopupTagString read back.
 */
#include "ui/PopupManager.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {

const char* const TagProperty = "Tag";
const char* const TagStringProperty = "TagString";

} // namespace

// Null gives -1; an object without the property gives 0, the conversion of an invalid QVariant.
int PopupTag(const QObject* MenuOrItem) {
    return MenuOrItem == nullptr ? -1 : MenuOrItem->property(TagProperty).toInt();
}

QString PopupTagString(const QAction* Item) {
    return Item == nullptr ? QString() : Item->property(TagStringProperty).toString();
}

TPopupMenuBinder::TPopupMenuBinder(const TPopupMenu& SourcePopupMenu)
    : FName(SourcePopupMenu.Name), FOnPopup(SourcePopupMenu.OnPopup), FMenuItems(SourcePopupMenu.Items) {}

void TPopupMenuBinder::AddItem(TPopupMenuItem Item) {
    FMenuItems.push_back(std::move(Item));
}

QMenu* TPopupMenuBinder::Bind(QWidget* Control, int Tag) const {
    auto* Menu = new QMenu(Control);
    Menu->setObjectName(FName);
    Menu->setProperty(TagProperty, Tag);
    for (const TPopupMenuItem& Source : FMenuItems) {
        QAction* Item = Source.Text == QLatin1String("-") ? Menu->addSeparator() : Menu->addAction(Source.Text);
        Item->setObjectName(Source.Name);
        Item->setProperty(TagProperty, Tag);
        Item->setProperty(TagStringProperty, Source.TagString);
        Item->setCheckable(Source.Checkable);
        Item->setChecked(Source.Checked);
        if (!Source.Picture.isNull())
            Item->setIcon(Source.Picture);
        // The handler is captured by value, so the menu may outlive the binder. triggered, unlike
        // toggled, does not fire on a setChecked from code.
        if (Source.OnClick)
            QObject::connect(Item, &QAction::triggered, Menu, [Item, OnClick = Source.OnClick] { OnClick(Item); });
    }
    Control->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(Control, &QWidget::customContextMenuRequested, Menu, [Control, Menu, OnPopup = FOnPopup](const QPoint& At) {
        if (OnPopup && !OnPopup(Menu))
            return;
        Menu->popup(Control->mapToGlobal(At));
    });
    return Menu;
}
