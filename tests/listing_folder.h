#pragma once

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace sweepmark::testing {

/// An opened public folder that lists a prepared listing and records the deletions asked of it:
/// the folder fake of the purge's tests, fuzz target and benchmark. It implements the folder and
/// nothing else, which proves that the purge uses nothing else.
class ListingFolder final : public PublicFolder {
 public:
  /// One deletion asked of the folder.
  struct Launched {
    std::string name;
    bool link = false;
    NameForm form = NameForm::ansi;

    bool operator==(const Launched&) const = default;
    friend void PrintTo(const Launched& launched, std::ostream* out) {
      *out << "{\"" << launched.name << "\"" << (launched.link ? ", link" : "")
           << (launched.form == NameForm::utf8 ? ", utf8" : "") << "}";
    }
  };

  /// With `record` false only the number of deletions is kept, which costs no allocation.
  ListingFolder(FolderEntries listing, NameRules rules, bool record = true)
      : m_listing(std::move(listing)), m_rules(rules), m_record(record) {}

  /// Every deletion started, in order.
  std::vector<Launched> deletions;
  std::size_t deletion_count = 0;
  /// The code page the listing writes its ANSI names in.
  CodePage listing_code_page = k_code_page_western;
  /// False: the folder cannot be listed (missing, no access).
  bool listable = true;
  /// Names whose removal the folder cannot hand over (a Windows path at the path limit).
  std::set<std::string> out_of_reach;

  bool is_root() const override { return false; }
  Outcome list(FolderEntries& list) override {
    if (!listable) {
      return Outcome::failed({3, "The system cannot find the path specified"});
    }
    list.insert(list.end(), m_listing.begin(), m_listing.end());
    return {};
  }
  Started remove(const Deletion& deletion) override {
    ++deletion_count;
    if (m_record) {
      deletions.push_back({std::string(deletion.name), deletion.link, deletion.form});
    }
    return {Start::started, deletion_count, {}};
  }
  bool can_remove(const Deletion& deletion) const override {
    return out_of_reach.empty() || out_of_reach.count(std::string(deletion.name)) == 0;
  }
  NameRules name_rules() const override { return m_rules; }
  CodePage code_page() const override { return listing_code_page; }

 private:
  FolderEntries m_listing;
  NameRules m_rules;
  bool m_record;
};

}  // namespace sweepmark::testing
