// Walks over every node of an expression tree without recursion, so that the
// rewriting passes work on trees of any depth.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "lang/expr.h"

namespace qv {

// The work list of a walk: most trees are small, so the first entries live in the
// walk's own frame and only a deep or wide tree takes memory from the heap.
template <class T>
class WorkStack {
 public:
  explicit WorkStack(T first) { push(std::move(first)); }
  bool empty() const { return size_ == 0 && spilled_.empty(); }
  void push(T item) {
    if (size_ < near_.size() && spilled_.empty())
      near_[size_++] = std::move(item);
    else
      spilled_.push_back(std::move(item));
  }
  T pop() {
    if (!spilled_.empty()) {
      T item = std::move(spilled_.back());
      spilled_.pop_back();
      return item;
    }
    return std::move(near_[--size_]);
  }

 private:
  std::array<T, 32> near_;  // entries [0, size_) are the oldest ones
  std::size_t size_ = 0;
  std::vector<T> spilled_;  // the newer entries once near_ is full
};

// Calls `visit(node)` on every node, parents before their children. `visit` may
// replace the node in place; it returns whether to go on into the node's children
// (those of the replacement, when it replaced the node).
template <class Visit>
void rewrite_nodes(Expr& root, Visit&& visit) {
  WorkStack<Expr*> pending(&root);
  while (!pending.empty()) {
    Expr* e = pending.pop();
    if (!visit(*e)) continue;
    for (auto it = e->args().rbegin(); it != e->args().rend(); ++it) pending.push(&*it);
  }
}

// Calls `visit(node)` on every node, depth first, children in stored order.
template <class Visit>
void visit_nodes(const Expr& root, Visit&& visit) {
  WorkStack<const Expr*> pending(&root);
  while (!pending.empty()) {
    const Expr* e = pending.pop();
    visit(*e);
    for (auto it = e->args().rbegin(); it != e->args().rend(); ++it) pending.push(&*it);
  }
}

}  // namespace qv
