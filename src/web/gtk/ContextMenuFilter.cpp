/*
 * Prunes a WebKit context menu in place: one pass over the items picks what to drop by stock
 * action and position, a second removes it, and a last check trims a trailing separator.
 */
#include "web/gtk/ContextMenuFilter.h"

#include <vector>

namespace tavro {
namespace {

bool Kept(WebKitContextMenuAction action, bool inspector) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return inspector;
    // The list above is an allow list, so custom items and actions it does not name are dropped.
    default:
      return false;
  }
}

}  // namespace

bool FilterContextMenu(WebKitContextMenu* menu, bool inspector) {
  // Removal waits until the walk is over, because it frees the list node the loop steps from.
  std::vector<WebKitContextMenuItem*> drop;
  bool lastWasSeparator = true;  // a separator first in the menu goes
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (lastWasSeparator) drop.push_back(item);
      lastWasSeparator = true;
      continue;
    }
    if (Kept(webkit_context_menu_item_get_stock_action(item), inspector)) {
      lastWasSeparator = false;
    } else {
      // The flag stays as it was: in Copy, separator, Reload, separator, Paste the second
      // separator is dropped too, and one remains.
      drop.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : drop) webkit_context_menu_remove(menu, item);
  // A separator left last.
  GList* items = webkit_context_menu_get_items(menu);
  // One check is enough, since the loop keeps no two separators in a row; an emptied menu gives
  // null here.
  GList* last = g_list_last(items);
  if (last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
    webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace tavro
