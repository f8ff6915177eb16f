// The REST paths the interface uses on the control panel (answers in its envelope
// {isSuccess, returnObject, message}) and on the control plane (plain objects).
import { CP_PREFIX } from "./controlPlane";

export const CONTROL_PLANE = {
  workspaces: `${CP_PREFIX}Workspaces`,
  overview: `${CP_PREFIX}Overview`,
  vpsStatus: `${CP_PREFIX}VpsStatus`,
  vpsPower: `${CP_PREFIX}VpsPower`,
  team: `${CP_PREFIX}Team`,
  seats: `${CP_PREFIX}Seats`,
  membersGrant: `${CP_PREFIX}MembersGrant`,
  inviteResend: `${CP_PREFIX}InviteResend`,
  membersRevoke: `${CP_PREFIX}MembersRevoke`,
  pairCodes: `${CP_PREFIX}PairCodes`,
  activityFeed: `${CP_PREFIX}ActivityFeed`,
  pair: `${CP_PREFIX}Pair`,
} as const;

const RA = "/api/v2.0/RemoteAccess/";
const id = (v: string | number) => encodeURIComponent(String(v));

export const REMOTE_ACCESS = {
  listVps: `${RA}ListVps`,
  macConfig: `${RA}MacConfig`,
  myAssignments: `${RA}MyAssignments`,
  byo: `${RA}Byo`,
  provision: (assignment: string | number) => `${RA}Provision/${id(assignment)}`,
  provisionLog: (assignment: string | number, since: number) => `${RA}ProvisionLog/${id(assignment)}?since=${since}`,
  remoteConfig: (assignment: string | number) => `${RA}RemoteConfig/${id(assignment)}`,
  revoke: (assignment: string | number) => `${RA}Revoke/${id(assignment)}`,
  status: `${RA}Status`,
  pairCode: `${RA}PairCode`,
  pairConsume: `${RA}PairConsume`,
  deviceRevoke: `${RA}DeviceRevoke`,
  sshHosts: "/api/v2.0/SshHost/GetHosts",
  saveSshHost: "/api/v2.0/SshHost/SaveHost",
} as const;

export const AI_SETTINGS_TEST = "/api/v2/AIProvider/GetAISettings?lang=en";

// The payload of an enveloped answer: `returnObject` of a successful one, else `data`.
export function envelopePayload<T = unknown>(answer: unknown): T | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  if (a.isSuccess === false) return null;
  return ((a.returnObject ?? a.data) as T) ?? null;
}
