export function isApplePlatform(platform: string = navigator.platform ?? ""): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}
