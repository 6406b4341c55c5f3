(function (internals) {
  'use strict';
  const legacyCodes = {
    IndexSizeError: ['INDEX_SIZE_ERR', 1], DOMStringSizeError: ['DOMSTRING_SIZE_ERR', 2],
    HierarchyRequestError: ['HIERARCHY_REQUEST_ERR', 3], WrongDocumentError: ['WRONG_DOCUMENT_ERR', 4],
    InvalidCharacterError: ['INVALID_CHARACTER_ERR', 5], NoDataAllowedError: ['NO_DATA_ALLOWED_ERR', 6],
    NoModificationAllowedError: ['NO_MODIFICATION_ALLOWED_ERR', 7], NotFoundError: ['NOT_FOUND_ERR', 8],
    NotSupportedError: ['NOT_SUPPORTED_ERR', 9], InUseAttributeError: ['INUSE_ATTRIBUTE_ERR', 10],
    InvalidStateError: ['INVALID_STATE_ERR', 11], SyntaxError: ['SYNTAX_ERR', 12],
    InvalidModificationError: ['INVALID_MODIFICATION_ERR', 13], NamespaceError: ['NAMESPACE_ERR', 14],
    InvalidAccessError: ['INVALID_ACCESS_ERR', 15], ValidationError: ['VALIDATION_ERR', 16],
    TypeMismatchError: ['TYPE_MISMATCH_ERR', 17], SecurityError: ['SECURITY_ERR', 18],
    NetworkError: ['NETWORK_ERR', 19], AbortError: ['ABORT_ERR', 20], URLMismatchError: ['URL_MISMATCH_ERR', 21],
    QuotaExceededError: ['QUOTA_EXCEEDED_ERR', 22], TimeoutError: ['TIMEOUT_ERR', 23],
    InvalidNodeTypeError: ['INVALID_NODE_TYPE_ERR', 24], DataCloneError: ['DATA_CLONE_ERR', 25],
  };
  const names = new WeakMap();

  class DOMException extends Error {
    constructor(message = '', options = 'Error') {
      super(String(message));
      let name = 'Error';
      if (options !== null && typeof options === 'object') {
        if (options.name !== undefined) name = String(options.name);
      } else if (options !== undefined) {
        name = String(options);
      }
      names.set(this, name);
    }
    get name() {
      const name = names.get(this);
      if (name === undefined) throw new TypeError('Illegal invocation');
      return name;
    }
    get code() {
      const name = names.get(this);
      if (name === undefined) throw new TypeError('Illegal invocation');
      const entry = legacyCodes[name];
      return entry ? entry[1] : 0;
    }
  }
  for (const [constant, code] of Object.values(legacyCodes)) {
    Object.defineProperty(DOMException, constant, { value: code, enumerable: true });
    Object.defineProperty(DOMException.prototype, constant, { value: code, enumerable: true });
  }
  Object.defineProperty(DOMException.prototype, Symbol.toStringTag, { value: 'DOMException', configurable: true });
  Object.defineProperty(globalThis, 'DOMException', { value: DOMException, writable: true, enumerable: false, configurable: true });
  internals.DOMException = DOMException;
})