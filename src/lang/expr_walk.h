// Walks over every node of an expression tree without recursion, so that the
// rewriting passes work on trees of any depth.
#pragma once

#include <vector>

#include "lang/expr.h"

namespace qv {

// Calls `visit(node)` on every node, parents before their children. `visit` may
// replace the node in place; it returns whether to go on into the node's children
// (those of the replacement, when it replaced the node).
template <class Visit>
void rewrite_nodes(Expr& root, Visit&& visit) {
  std::vector<Expr*> pending{&root};
  while (!pending.empty()) {
    Expr* e = pending.back();
    pending.pop_back();
    if (!visit(*e)) continue;
    for (auto it = e->args().rbegin(); it != e->args().rend(); ++it) pending.push_back(&*it);
  }
}

// Calls `visit(node)` on every node, depth first, children in stored order.
template <class Visit>
void visit_nodes(const Expr& root, Visit&& visit) {
  std::vector<const Expr*> pending{&root};
  while (!pending.empty()) {
    const Expr* e = pending.back();
    pending.pop_back();
    visit(*e);
    for (auto it = e->args().rbegin(); it != e->args().rend(); ++it) pending.push_back(&*it);
  }
}

}  // namespace qv
