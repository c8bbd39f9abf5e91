// Per-control copies of one popup menu. The window describes its server menu once (TPopupMenu); a binder
// starts from that menu's items, takes the items of one server (its add-ons), and binds a copy of all of
// them to that server's panel, tagged with the server's number. Each control gets its own copy, frozen at
// the time of binding: toggling an add-on in one panel's menu leaves every other copy alone.
#pragma once
#include <QIcon>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

// The tag of a bound menu and of each of its items: the number it was bound with.
int PopupTag(const QObject* MenuOrItem);
// The tag string of an item (an add-on's id).
QString PopupTagString(const QAction* Item);

// One item as the binder copies it.
struct TPopupMenuItem {
    QString Name;      // object name of the copies ("OpenFolderItem")
    QString Text;      // "-" makes a separator
    QString TagString; // carried by the copies (an add-on's id)
    bool Checkable = false;
    bool Checked = false;
    QIcon Picture;
    std::function<void(QAction* Item)> OnClick; // the copy that was clicked
};

// Decides, before a bound copy opens, whether it may: false cancels the opening silently.
using TOnPopup = std::function<bool(QMenu* Menu)>;

// The source menu: the items every copy starts with and its popup handler.
struct TPopupMenu {
    QString Name; // object name of the copies ("ServersPopupMenu")
    TOnPopup OnPopup;
    std::vector<TPopupMenuItem> Items;
};

class TPopupMenuBinder {
public:
    // Create: keeps the source menu's popup handler and its items, in order.
    explicit TPopupMenuBinder(const TPopupMenu& SourcePopupMenu);

    void AddItem(TPopupMenuItem Item);
    // A new menu owned by Control, opened by the control's context menu request (a right click, the menu
    // key) unless the popup handler refuses it, with a copy of every item; the menu and every item carry
    // Tag. Returns the new menu.
    QMenu* Bind(QWidget* Control, int Tag) const;

    const std::vector<TPopupMenuItem>& MenuItems() const { return FMenuItems; }

private:
    QString FName;
    TOnPopup FOnPopup;
    std::vector<TPopupMenuItem> FMenuItems;
};
