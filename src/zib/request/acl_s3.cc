/*
 * Reads an uploaded S3 ACL document into a policy and writes a policy back as XML. During parsing,
 * alloc_obj makes an object for a known element, and its xml_end checks and copies the content
 * when the element closes, children before parents. parse_policy then walks the finished tree,
 * resolves the owner and the user grantees through the driver and adds the grants one by one.
 * Writing is a chain of to_xml overloads from the policy down to the single permission.
 */
#include "zib/request/acl_s3.h"

#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

#include "log/dout.h"
#include "log/escape.h"
#include "sal/driver.h"
#include "zib/ids/obj_version.h"
#include "zib/ids/text.h"
#include "zib/records/account_info.h"

namespace {

constexpr std::string_view kS3DocumentNamespace = "http://s3.amazonaws.com/doc/2006-03-01/";
constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

struct PermissionWord {
  std::string_view word;
  int32_t bits;
};

// Read in any letter case; written in this order, FULL_CONTROL only as a whole.
constexpr std::array<PermissionWord, 5> kPermissionWords = {{
    {"READ", PERM_READ},
    {"WRITE", PERM_WRITE},
    {"READ_ACP", PERM_READ_ACP},
    {"WRITE_ACP", PERM_WRITE_ACP},
    {"FULL_CONTROL", PERM_FULL_CONTROL},
}};

// The "xsi:type" words by ACLGranteeTypeEnum value; referer is written as "unknown" too.
constexpr std::array<std::string_view, 5> kGranteeTypeWords = {
    "CanonicalUser", "AmazonCustomerByEmail", "Group", "unknown", "unknown"};

// The character data of the first child `name`, or null when there is none.
const std::string* child_data(XMLObj* parent, const char* name) {
  // Null means the element is missing; an empty element still gives a pointer, to an empty string.
  // The pointer refers to the child's own data and must not outlive it.
  XMLObj* child = parent->find_first(name);
  return child == nullptr ? nullptr : &child->get_data();
}

template <class T>
XMLObj* make_element() {
  // The template gives each class a factory of one common signature, which lets a constexpr table
  // hold them.
  return new T;
}

struct ElementClass {
  std::string_view name;
  XMLObj* (*make)();
};

// A new element class needs a row here; names match exactly, in letter case too.
constexpr std::array<ElementClass, 10> kElementClasses = {{
    {"AccessControlPolicy", make_element<ZIBAccessControlPolicy_S3>},
    {"Owner", make_element<ACLOwner_S3>},
    {"AccessControlList", make_element<ZIBAccessControlList_S3>},
    {"Grant", make_element<ACLGrant_S3>},
    {"Permission", make_element<ACLPermission_S3>},
    {"Grantee", make_element<ACLGrantee_S3>},
    {"ID", make_element<ACLID_S3>},
    {"DisplayName", make_element<ACLDisplayName_S3>},
    {"URI", make_element<ACLURI_S3>},
    {"EmailAddress", make_element<ACLEmail_S3>},
}};

// Text content with the three characters that would break the markup replaced.
void write_escaped(std::ostream& out, std::string_view text) {
  // Going one character at a time keeps the ampersands it inserts from being escaped again. Quotes
  // pass unchanged, so this fits element content, not attribute values.
  for (char c : text) {
    switch (c) {
      case '&':
        out << "&amp;";
        break;
      case '<':
        out << "&lt;";
        break;
      case '>':
        out << "&gt;";
        break;
      default:
        out << c;
    }
  }
}

void write_element(std::ostream& out, std::string_view name, std::string_view text) {
  out << '<' << name << '>';
  write_escaped(out, text);
  out << "</" << name << '>';
}

}  // namespace

bool ACLPermission_S3::xml_end(const char* /*el*/) {
  // An unknown or empty word fails the element. "full_control" in any letter case sets all its
  // bits at once.
  for (const auto& [word, bits] : kPermissionWords) {
    if (zib_iequals(get_data(), word)) {
      flags |= bits;
      return true;
    }
  }
  return false;
}

bool ACLOwner_S3::xml_end(const char* /*el*/) {
  const std::string* id_data = child_data(this, "ID");
  // An owner without "ID" is refused, while a missing "DisplayName" just leaves the name empty.
  if (id_data == nullptr) return false;
  id = *id_data;
  const std::string* name_data = child_data(this, "DisplayName");
  display_name = name_data == nullptr ? std::string() : *name_data;
  return true;
}

bool ACLGrant_S3::xml_end(const char* /*el*/) {
  XMLObj* grantee = find_first("Grantee");
  if (grantee == nullptr) return false;
  std::string type_word;
  // The attribute is looked up by its literal text, prefix included, and the type words below must
  // match in letter case, unlike the permission words.
  if (!grantee->get_attr("xsi:type", type_word)) return false;
  if (type_word == "CanonicalUser") {
    type = ACLGranteeType(ACLGranteeTypeEnum::canonical_user);
  } else if (type_word == "AmazonCustomerByEmail") {
    type = ACLGranteeType(ACLGranteeTypeEnum::email_user);
  } else if (type_word == "Group") {
    type = ACLGranteeType(ACLGranteeTypeEnum::group);
  } else {
    type = ACLGranteeType(ACLGranteeTypeEnum::unknown);
  }

  // Under this parser every "Permission" is an ACLPermission_S3; any other object counts as
  // missing rather than being misread.
  permission = dynamic_cast<ACLPermission_S3*>(find_first("Permission"));
  if (permission == nullptr) return false;

  // Each accepted type names its grantee by a different child: "EmailAddress", "URI" or "ID". A
  // missing one fails the grant, an empty one does not.
  switch (type.get_type()) {
    case ACLGranteeTypeEnum::email_user: {
      const std::string* data = child_data(grantee, "EmailAddress");
      if (data == nullptr) return false;
      email = *data;
      return true;
    }
    case ACLGranteeTypeEnum::group: {
      const std::string* data = child_data(grantee, "URI");
      if (data == nullptr) return false;
      uri = *data;
      return true;
    }
    case ACLGranteeTypeEnum::canonical_user: {
      const std::string* data = child_data(grantee, "ID");
      if (data == nullptr) return false;
      id = *data;
      if (const std::string* display = child_data(grantee, "DisplayName")) name = *display;
      return true;
    }
    default:
      return false;
  }
}

// A list without any grant is accepted; a "Grant" is checked at its own end, before the list
// closes.
bool ZIBAccessControlList_S3::xml_end(const char* /*el*/) { return true; }

bool ZIBAccessControlPolicy_S3::xml_end(const char* /*el*/) {
  // Both children close before the policy element does, so they can be looked for here.
  return find_first("AccessControlList") != nullptr && find_first("Owner") != nullptr;
}

ZIBACLXMLParser_S3::~ZIBACLXMLParser_S3() = default;

XMLObj* ZIBACLXMLParser_S3::alloc_obj(const char* el) {
  const std::string_view name(el);
  for (const auto& [element, make] : kElementClasses) {
    if (name == element) return make();
  }
  return nullptr;
}

namespace zib::s3 {

int resolve_owner_display_name(const DoutPrefixProvider* dpp, optional_yield y,
                               zib::sal::Driver* driver, const zib_owner& owner,
                               std::string& display_name) {
  // An account takes its name from the loaded account record, a user from the loaded user.
  // display_name is written only after a successful load.
  if (const auto* account = std::get_if<zib_account_id>(&owner)) {
    ZIBAccountInfo info;
    zib::sal::Attrs attrs;
    ZIBObjVersionTracker objv;
    const int r = driver->load_account_by_id(dpp, y, *account, info, attrs, objv);
    if (r < 0) return r;
    display_name = info.name;
    return r;
  }
  const std::unique_ptr<zib::sal::User> user = driver->get_user(std::get<zib_user>(owner));
  const int r = user->load_user(dpp, y);
  if (r < 0) return r;
  display_name = user->get_display_name();
  return r;
}

namespace {

// Resolves one grant element into `grant`; 0 or a negative error with err_msg set as
// parse_policy documents.
int read_grant(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
               const ACLGrant_S3& element, ACLGrant& grant, std::string& err_msg) {
  // The pointer is set: xml_end refuses a grant without a permission, so such an element does not
  // get this far.
  const int32_t perm = element.get_permission()->get_permissions();
  switch (element.get_type()) {
    case ACLGranteeTypeEnum::email_user: {
      if (element.get_email().empty()) return -EINVAL;
      zib_owner owner;
      std::string name;
      // Two lookups, address to owner and owner to name. The second runs only if the first
      // succeeds, and either one failing gives the same error and message.
      int r = driver->load_owner_by_email(dpp, y, element.get_email(), owner);
      if (r >= 0) r = resolve_owner_display_name(dpp, y, driver, owner, name);
      if (r < 0) {
        ldpp_dout(dpp, 10) << "grant user email not found or other error" << dendl;
        err_msg = "The e-mail address you provided does not match any account on record.";
        return -ERR_UNRESOLVABLE_EMAIL;
      }
      grant.set_canon(owner, name, perm);
      return 0;
    }
    case ACLGranteeTypeEnum::group: {
      const ACLGroupTypeEnum group = acl_uri_to_group(element.get_uri());
      if (group == ACLGroupTypeEnum::none) {
        // The URI comes from the uploaded document, so it is escaped before it reaches the log.
        ldpp_dout(dpp, 10) << "bad grant group: " << zib::log_escaped(element.get_uri()) << dendl;
        err_msg = "Invalid group uri";
        return -EINVAL;
      }
      grant.grantee = ACLGranteeGroup{group};
      grant.permission = ACLPermission(perm);
      return 0;
    }
    case ACLGranteeTypeEnum::canonical_user: {
      const zib_owner owner = parse_owner(element.get_id());
      std::string name;
      // Any load failure, not just a missing user, ends as this one message and -EINVAL. The name
      // stored in the grant is the loaded one, not the "DisplayName" of the document.
      if (resolve_owner_display_name(dpp, y, driver, owner, name) < 0) {
        ldpp_dout(dpp, 10) << "grant user does not exist: " << zib::log_escaped(element.get_id())
                           << dendl;
        err_msg = "Invalid CanonicalUser id";
        return -EINVAL;
      }
      grant.set_canon(owner, name, perm);
      return 0;
    }
    default:
      // The element check refuses every other kind.
      return -EINVAL;
  }
}

}  // namespace

int parse_policy(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
                 std::string_view document, ZIBAccessControlPolicy& policy, std::string& err_msg) {
  // The parser takes a 32-bit length; a larger document cannot be handed over whole.
  if (document.size() > static_cast<std::size_t>(INT_MAX)) return -EINVAL;
  // Stays in scope until the return, as acp, owner and list point into the tree it built.
  ZIBACLXMLParser_S3 parser(dpp->get_cct());
  if (!parser.init()) return -EINVAL;
  if (!parser.parse(document.data(), static_cast<int>(document.size()), 1)) return -EINVAL;

  XMLObj* acp = parser.find_first("AccessControlPolicy");
  if (acp == nullptr) {
    err_msg = "Missing element AccessControlPolicy";
    return -EINVAL;
  }

  // The policy element's check guarantees both children; the casts hold under this parser.
  const auto* owner = dynamic_cast<ACLOwner_S3*>(acp->find_first("Owner"));
  XMLObj* list = acp->find_first("AccessControlList");
  if (owner == nullptr || list == nullptr) return -EINVAL;

  // The policy is filled as the work goes on, so after an error it may hold the owner and some of
  // the grants; use it only when 0 comes back.
  policy.owner.id = parse_owner(owner->get_id());
  if (resolve_owner_display_name(dpp, y, driver, policy.owner.id, policy.owner.display_name) < 0) {
    ldpp_dout(dpp, 10) << "acl owner " << zib::log_escaped(policy.owner.id) << " does not exist"
                       << dendl;
    err_msg = "Invalid Owner ID";
    return -EINVAL;
  }
  // The document's DisplayName is not used: an upload must not rename the stored owner.

  XMLObjIter grants = list->find("Grant");
  // The first grant that fails ends the call, and its code, such as -ERR_UNRESOLVABLE_EMAIL, is
  // passed on unchanged.
  for (XMLObj* obj = grants.get_next(); obj != nullptr; obj = grants.get_next()) {
    const auto* element = dynamic_cast<ACLGrant_S3*>(obj);
    if (element == nullptr) return -EINVAL;
    ACLGrant grant;
    const int r = read_grant(dpp, y, driver, *element, grant, err_msg);
    if (r < 0) return r;
    policy.acl.add_grant(grant);
  }
  return 0;
}

std::ostream& to_xml(ACLPermission perm, std::ostream& out) {
  // All four bits collapse into a single element. Otherwise one element is written per set bit:
  // flags 3 give READ and then WRITE.
  if ((perm.flags & PERM_FULL_CONTROL) == PERM_FULL_CONTROL) {
    return out << "<Permission>FULL_CONTROL</Permission>";
  }
  for (const auto& [word, bits] : kPermissionWords) {
    // The full row must be skipped, since its bits overlap with each partial mask and would add
    // FULL_CONTROL to a plain READ.
    if (bits != PERM_FULL_CONTROL && (perm.flags & bits) != 0) {
      out << "<Permission>" << word << "</Permission>";
    }
  }
  return out;
}

std::ostream& to_xml(const ACLOwner& owner, std::ostream& out) {
  const std::string id = to_string(owner.id);
  // An owner without an id produces no element at all, not an empty one.
  if (id.empty()) return out;
  out << "<Owner>";
  write_element(out, "ID", id);
  if (!owner.display_name.empty()) write_element(out, "DisplayName", owner.display_name);
  return out << "</Owner>";
}

std::ostream& to_xml(const ACLGrant& grant, std::ostream& out) {
  // The variant's index picks the type word, so kGranteeTypeWords must keep the order of the
  // alternatives; at() throws if the index is outside the table. A kind with no branch below gets
  // a "Grantee" without children.
  out << "<Grant><Grantee xmlns:xsi=\"" << kXsiNamespace << "\" xsi:type=\""
      << kGranteeTypeWords.at(grant.grantee.index()) << "\">";
  std::visit(
      [&out](const auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, ACLGranteeCanonicalUser>) {
          write_element(out, "ID", to_string(g.id));
          if (!g.name.empty()) write_element(out, "DisplayName", g.name);
        } else if constexpr (std::is_same_v<G, ACLGranteeEmailUser>) {
          write_element(out, "EmailAddress", g.email);
        } else if constexpr (std::is_same_v<G, ACLGranteeGroup>) {
          std::string uri;
          acl_group_to_uri(g.group, uri);  // stays empty for a non-group kind
          write_element(out, "URI", uri);
        }
      },
      grant.grantee);
  out << "</Grantee>";
  to_xml(grant.permission, out);
  return out << "</Grant>";
}

std::ostream& to_xml(const ZIBAccessControlList& acl, std::ostream& out) {
  out << "<AccessControlList>";
  for (const auto& [key, grant] : acl.get_grant_map()) {
    // Grants with none of the four bits are left out, as they would give a "Grant" with no
    // "Permission" inside.
    if ((grant.permission.flags & PERM_FULL_CONTROL) == 0) continue;
    to_xml(grant, out);
  }
  return out << "</AccessControlList>";
}

std::ostream& to_xml(const ZIBAccessControlPolicy& policy, std::ostream& out) {
  out << "<AccessControlPolicy xmlns=\"" << kS3DocumentNamespace << "\">";
  // The owner goes before the list, and the default namespace on the root covers both.
  to_xml(policy.owner, out);
  to_xml(policy.acl, out);
  return out << "</AccessControlPolicy>";
}

std::ostream& write_policy_xml(const ZIBAccessControlPolicy& policy, std::ostream& out) {
  return to_xml(policy, out);
}

}  // namespace zib::s3
