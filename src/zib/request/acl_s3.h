// The S3 XML form of an access control policy: the "AccessControlPolicy" document with its
// "Owner" and the "Grant" elements of its "AccessControlList". parse_policy reads a document,
// resolving the owner and every grantee through the store driver; write_policy_xml and the
// to_xml family write one. The S3 request handlers and the canned-ACL builders use it.
// Calls on different policies may run on different threads; nothing is shared.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/optional_yield.h"
#include "zib/acl/acl.h"
#include "zib/ids/error_codes.h"
#include "zib/xml/xml.h"

class DoutPrefixProvider;
class VornContext;

namespace zib::sal {
class Driver;
}

// Element classes made by ZIBACLXMLParser_S3 for the element of their name, wherever it
// stands in the document. Each checks its own element when its end tag is seen; a false
// result fails the whole parse. They live in, and are owned by, one parser's tree.

// "Permission": one of "READ", "WRITE", "READ_ACP", "WRITE_ACP", "FULL_CONTROL", compared
// without regard to case and without trimming.
class ACLPermission_S3 : public XMLObj {
 public:
  bool xml_end(const char* el) override;
  int32_t get_permissions() const { return flags; }

 private:
  int32_t flags = PERM_NONE;
};

class ACLGrantee_S3 : public XMLObj {};
class ACLID_S3 : public XMLObj {};
class ACLDisplayName_S3 : public XMLObj {};
class ACLURI_S3 : public XMLObj {};
class ACLEmail_S3 : public XMLObj {};

// "Owner": needs a child "ID"; "DisplayName" is optional.
class ACLOwner_S3 : public XMLObj {
 public:
  bool xml_end(const char* el) override;
  const std::string& get_id() const { return id; }
  const std::string& get_display_name() const { return display_name; }

 private:
  std::string id;
  std::string display_name;
};

// "Grant": a "Grantee" with an "xsi:type" attribute naming a readable kind (CanonicalUser with
// "ID", AmazonCustomerByEmail with "EmailAddress", Group with "URI") and a "Permission".
class ACLGrant_S3 : public XMLObj {
 public:
  bool xml_end(const char* el) override;

  ACLGranteeTypeEnum get_type() const { return type.get_type(); }
  const std::string& get_id() const { return id; }
  const std::string& get_display_name() const { return name; }
  const std::string& get_uri() const { return uri; }
  const std::string& get_email() const { return email; }
  // Null until the element checked out.
  const ACLPermission_S3* get_permission() const { return permission; }

 private:
  ACLGranteeType type;
  std::string id;
  std::string name;
  std::string uri;
  std::string email;
  ACLPermission_S3* permission = nullptr;  // a child of this element
};

// "AccessControlList": always accepted.
class ZIBAccessControlList_S3 : public XMLObj {
 public:
  bool xml_end(const char* el) override;
};

// "AccessControlPolicy": needs the children "AccessControlList" and "Owner".
class ZIBAccessControlPolicy_S3 : public XMLObj {
 public:
  bool xml_end(const char* el) override;
};

// The parser of access control policy documents: makes the element classes above by exact
// element name, plain elements for every other name. One document per parser.
class ZIBACLXMLParser_S3 : public ZIBXMLParser {
 public:
  explicit ZIBACLXMLParser_S3(VornContext* cct) : cct(cct) {}
  ~ZIBACLXMLParser_S3() override;

  XMLObj* alloc_obj(const char* el) override;

 private:
  VornContext* cct;
};

namespace zib::s3 {

// Reads an "AccessControlPolicy" document into `policy`: sets its owner and adds one grant per
// "Grant", in document order, without clearing `policy` first. The owner and every canonical
// or e-mail grantee are looked up through `driver`, and their display names are the stored
// ones: a "DisplayName" in the document is never used. An e-mail grantee is stored as the
// canonical user that has the address. The owner is only checked to exist: whether the
// document's Owner may stand for the resource's current owner is the caller's to check.
// Returns 0 or:
//   -22 (err_msg untouched): malformed XML, an element check failed, an empty e-mail address;
//   -22 "Missing element AccessControlPolicy": no such document element;
//   -22 "Invalid Owner ID": the owner's display name cannot be looked up;
//   -ERR_UNRESOLVABLE_EMAIL "The e-mail address you provided does not match any account on
//       record.": an e-mail grantee or its display name cannot be found;
//   -22 "Invalid group uri": a group URI names neither group;
//   -22 "Invalid CanonicalUser id": a canonical grantee's display name cannot be looked up.
// A failing grant ends the walk; the owner and the grants before it stay in `policy`.
int parse_policy(const DoutPrefixProvider* dpp, optional_yield y, zib::sal::Driver* driver,
                 std::string_view document, ZIBAccessControlPolicy& policy, std::string& err_msg);

// The stored display name of a user owner, or the name of an account owner. Returns the
// driver's result unchanged; on failure `display_name` keeps its value.
int resolve_owner_display_name(const DoutPrefixProvider* dpp, optional_yield y,
                               zib::sal::Driver* driver, const zib_owner& owner,
                               std::string& display_name);

// Writers of the document text: no declaration, no white space between tags, '&', '<' and
// '>' in texts written as entity references.

// The whole "AccessControlPolicy" document.
std::ostream& write_policy_xml(const ZIBAccessControlPolicy& policy, std::ostream& out);

// "FULL_CONTROL" when all four bits are set, otherwise one "Permission" per set bit among
// READ, WRITE, READ_ACP, WRITE_ACP, in that order. The object bits are never written.
std::ostream& to_xml(ACLPermission perm, std::ostream& out);
// Nothing for an owner whose text is empty; "DisplayName" only when not empty.
std::ostream& to_xml(const ACLOwner& owner, std::ostream& out);
// "Grant" holding the "Grantee" (with "xmlns:xsi" and "xsi:type") and the permissions.
// Referer and unknown grantees are written with the type "unknown" and no content.
std::ostream& to_xml(const ACLGrant& grant, std::ostream& out);
// "AccessControlList" with the grants in grant_map order; grants without any of the four S3
// permission bits are skipped.
std::ostream& to_xml(const ZIBAccessControlList& acl, std::ostream& out);
std::ostream& to_xml(const ZIBAccessControlPolicy& policy, std::ostream& out);

}  // namespace zib::s3
