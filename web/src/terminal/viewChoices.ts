// What the "+" button and the empty terminal view offer, from what this device can reach.

export interface Reach {
  // Phone or tablet layout.
  mobile: boolean;
  localTerminals: boolean;
  sshTerminals: boolean;
  // At least one SSH connection is saved.
  sshSaved: boolean;
  controlPanel: boolean;
}

export type PlusAction = "sshPanel" | "connectBanner" | "dialog" | "localTab";

export function plusAction(r: Reach): PlusAction {
  if (!r.localTerminals && !r.sshTerminals) return "sshPanel";
  const nothingRemote = !r.sshSaved && !r.controlPanel;
  if (r.mobile || !r.localTerminals) return nothingRemote ? "connectBanner" : "dialog";
  return nothingRemote ? "localTab" : "dialog";
}

// The hint of the phone and tablet empty view: which way to connect, or how to add a host.
export type RemoteHint = "ssh" | "pandrel" | "addHost";

export function remoteHint(sshSaved: boolean, controlPanel: boolean): RemoteHint {
  if (sshSaved) return "ssh";
  return controlPanel ? "pandrel" : "addHost";
}
